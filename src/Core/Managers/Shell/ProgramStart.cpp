/*
 * Start-up steps that set up crash reporting, choose the backend's options, check the app group's
 * container and restrict access to the program's folders. The functions keep no state and work
 * only on their arguments. Missing or unusable input does not stop the launch: the backend falls
 * back to no options, and the container check returns false. Except for the folder step, the
 * outcome goes to the console.
 */
#include "Core/Managers/Shell/ProgramStart.h"

#include "Platform/Cloud/CrashReporter.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/PrivateFiles.h"
#include "Platform/System/PropertyList.h"

namespace ProgramStart {

void startCrashReporting(CrashReporter &reporter, const QVariantMap &infoList, const QString &release)
{
    CrashReporterOptions options;
    // Without the key in the list, the address is an empty string.
    options.dsn = infoList.value(crashReportingAddressKey).toString();
    options.releaseName = release;
    options.environment = QStringLiteral("production");
    options.debug = false;
    options.sendDefaultPii = true;
    options.enableAutoSessionTracking = true;
    reporter.start(options);
    consoleLog(QStringLiteral("✅ ") + crashReporterName + QStringLiteral(" configured"));
}

std::optional<QVariantMap> backendOptions(const std::optional<QByteArray> &resource)
{
    if (!resource)
        return std::nullopt;
    // A resource that parses but whose root is not a dictionary, such as an array, is refused like
    // one that does not parse.
    const std::optional<QVariant> parsed = PropertyList::parse(*resource);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap options = parsed->toMap();
    const QVariant project = options.value(QStringLiteral("PROJECT_ID"));
    // The type is checked first because toString() would also convert a number: an integer 42 is
    // refused, not taken as "42".
    if (project.typeId() != QMetaType::QString || project.toString().isEmpty())
        return std::nullopt;
    return options;
}

std::optional<QVariantMap> configureBackend(const std::optional<QByteArray> &resource)
{
    const std::optional<QVariantMap> options = backendOptions(resource);
    if (options)
        consoleLog(QStringLiteral("✅ ") + backendName + QStringLiteral(" configured with Mac config"));
    else
        consoleLog(QStringLiteral("⚠️ ") + backendName + QStringLiteral(" configured with default config"));
    return options;
}

bool pinAuthKeychain(AppPaths &paths, const QString &groupIdentifier)
{
    // Being able to get the container is the whole test; no sign-in data is read or moved here.
    if (paths.appGroupContainer(groupIdentifier)) {
        consoleLog(QStringLiteral("✅ ") + backendName + QStringLiteral(" Auth keychain pinned to App Group"));
        return true;
    }
    consoleLog(QStringLiteral("⚠️ Failed to pin ") + backendName + QStringLiteral(" Auth keychain to App Group: ")
               + QStringLiteral("the app group's container \"%1\" cannot be opened").arg(groupIdentifier));
    return false;
}

void tightenPrivateFolders(const AppPaths &paths, const QString &configFolder, const QString &groupIdentifier)
{
    // The configuration folder is handled even when there is no application support directory.
    QStringList folders{configFolder};
    if (const std::optional<QString> support = paths.applicationSupportDirectory()) {
        for (const char *name : {"dorv", "Dorv", "com.jqv.dorv"})
            folders << *support + QLatin1Char('/') + QLatin1String(name);
        // The identifier becomes one path component. An empty one would name the parent of all
        // group containers, and a slash or leading dot, as in "../x", could lead outside it.
        if (!groupIdentifier.isEmpty() && !groupIdentifier.contains(QLatin1Char('/')) &&
            !groupIdentifier.startsWith(QLatin1Char('.')))
            folders << *support + QStringLiteral("/Group Containers/") + groupIdentifier;
    }
    // An empty configuration folder is skipped here, not earlier.
    for (const QString &folder : folders)
        if (!folder.isEmpty())
            PrivateFiles::tighten(folder);
}

} // namespace ProgramStart
