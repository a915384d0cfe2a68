/*
 * Registers the native-messaging host with the browsers found on this machine and locates the
 * files that registration needs. The family table drives install, which takes each entry's folder,
 * builds the manifest text for its kind and writes that text where the file on disk differs. The
 * host path that install needs must be absolute, and installedHostPath returns such a path or an
 * empty string, which install refuses. The functions keep no state beyond the constant table, so a
 * repeated install finds equal files and reports nothing written.
 */
#include "Platform/Browser/BrowserHostManifests.h"

#include "Platform/Browser/BrowserProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace BrowserHostManifests {

// Firefox has two rows because its manifests go to two places: the first is resolved against home,
// the second against the configuration folder. The folder names are joined to their base
// unchanged, so they must have no leading slash.
const QList<Family> &families()
{
    static const QList<Family> list{
        {QStringLiteral("Chromium"), QStringLiteral("chromium"), false},
        {QStringLiteral("Google Chrome"), QStringLiteral("google-chrome"), false},
        {QStringLiteral("Brave"), QStringLiteral("BraveSoftware/Brave-Browser"), false},
        {QStringLiteral("Microsoft Edge"), QStringLiteral("microsoft-edge"), false},
        {QStringLiteral("Vivaldi"), QStringLiteral("vivaldi"), false},
        {QStringLiteral("Firefox"), QStringLiteral(".mozilla"), true, true},
        {QStringLiteral("Firefox"), QStringLiteral("mozilla"), true, false},
    };
    return list;
}

// QJsonObject keeps its keys sorted, so the same arguments give the same bytes each time. install
// relies on this when it compares whole files.
QByteArray manifest(const QString &hostPath, bool mozilla)
{
    QJsonObject object{{QStringLiteral("name"), QString::fromLatin1(BrowserProtocol::hostName)},
                       {QStringLiteral("description"), QStringLiteral("Dorv's browser extension host")},
                       {QStringLiteral("path"), hostPath},
                       {QStringLiteral("type"), QStringLiteral("stdio")}};
    // The two kinds name their permitted extension under different keys and in different forms:
    // Firefox takes the bare add-on id, the Chromium family an origin built around the id, with
    // the closing slash.
    if (mozilla)
        object.insert(QStringLiteral("allowed_extensions"), QJsonArray{QString::fromLatin1(geckoExtensionId)});
    else
        object.insert(QStringLiteral("allowed_origins"),
                      QJsonArray{QStringLiteral("chrome-extension://%1/").arg(QLatin1String(chromiumExtensionId))});
    return QJsonDocument(object).toJson();
}

QStringList install(const QString &home, const QString &configHome, const QString &hostPath)
{
    QStringList written;
    // A relative path would depend on the browser's working directory, so nothing is written for
    // it.
    if (hostPath.isEmpty() || !QFileInfo(hostPath).isAbsolute())
        return written;
    for (const Family &family : families()) {
        const QString browserFolder = (family.inHome ? home : configHome) + QLatin1Char('/') + family.browserFolder;
        // Lets the home row go ahead although .mozilla is missing, provided the configuration
        // folder has a mozilla folder. mkpath below then creates .mozilla along with its
        // subfolder.
        const bool firefoxInConfig = family.mozilla && family.inHome &&
                                     QFileInfo(configHome + QStringLiteral("/mozilla")).isDir();
        if (!QFileInfo(browserFolder).isDir() && !firefoxInConfig)
            continue;
        // With a configuration folder of /home/u/.config, the Vivaldi row gives
        // /home/u/.config/vivaldi/NativeMessagingHosts; the Firefox home row gives
        // /home/u/.mozilla/native-messaging-hosts.
        const QString folder = browserFolder + (family.mozilla ? QStringLiteral("/native-messaging-hosts")
                                                               : QStringLiteral("/NativeMessagingHosts"));
        const QString file =
            folder + QLatin1Char('/') + QString::fromLatin1(BrowserProtocol::hostName) + QStringLiteral(".json");
        const QByteArray content = manifest(hostPath, family.mozilla);
        QFile existing(file);
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content)
            continue;
        existing.close();
        if (!QDir().mkpath(folder))
            continue;
        // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
        // or short write leaves the old manifest whole. That family is then missing from the
        // answer, and the loop goes on to the next.
        QSaveFile out(file);
        if (out.open(QIODevice::WriteOnly) && out.write(content) == content.size() && out.commit())
            written << file;
    }
    return written;
}

QString installedHostPath(const QString &programFolder)
{
    const QString program = QString::fromLatin1(BrowserProtocol::hostProgram);
    for (const QString &candidate :
         {programFolder + QLatin1Char('/') + program, programFolder + QStringLiteral("/../libexec/dorv/") + program}) {
        const QFileInfo info(candidate);
        // The canonical path is absolute and has links and ".." resolved, which makes it fit for
        // the manifest.
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return QString();
}

} // namespace BrowserHostManifests

namespace {

QString extensionVersion(const QString &folder)
{
    QFile manifest(folder + QStringLiteral("/manifest.json"));
    // Reads at most 65536 bytes. Text that is not JSON, or has no version string, falls through
    // the chain below to an empty string as well.
    if (!manifest.open(QIODevice::ReadOnly) || manifest.size() > 64 * 1024)
        return QString();
    return QJsonDocument::fromJson(manifest.readAll()).object().value(QLatin1String("version")).toString();
}

} // namespace

BrowserHostManifests::ExtensionFiles BrowserHostManifests::extensionFiles(const QString &programFolder)
{
    ExtensionFiles files;
    // From /opt/dorv/bin this becomes /opt/dorv/share/dorv/browser-extension, as cleanPath folds
    // the ".." away without asking the disk.
    const QString installed = QDir::cleanPath(programFolder + QStringLiteral("/../share/dorv/browser-extension"));
    const QString built = QDir::cleanPath(programFolder + QStringLiteral("/../browser-extension"));
    if (QFileInfo::exists(installed + QStringLiteral("/manifest.json"))) {
        files.chromiumFolder = installed;
        files.firefoxFile = installed + QStringLiteral("/dorv.xpi");
    } else if (QFileInfo::exists(built + QStringLiteral("/chromium/manifest.json"))) {
        files.chromiumFolder = built + QStringLiteral("/chromium");
        files.firefoxFile = built + QStringLiteral("/dorv.xpi");
        files.fromBuildTree = true;
    } else {
        // The last resort is answered without a look at the disk; an empty version is the sign
        // that no manifest could be read there.
        const QString system = QStringLiteral("/usr/share/dorv/browser-extension");
        files.chromiumFolder = system;
        files.firefoxFile = system + QStringLiteral("/dorv.xpi");
    }
    files.version = extensionVersion(files.chromiumFolder);
    return files;
}
