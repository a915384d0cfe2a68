/*
 * Works out the program's folders, either from the user's generic data location or below a root
 * given to the simulated variant. Both variants put group containers under "Group Containers" and
 * create them on request, while the application-support and model paths are only computed, so
 * callers must not assume that those exist.
 */
#include "Platform/Runtime/AppPaths.h"

#include "Platform/System/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

std::optional<QString> StandardAppPaths::applicationSupportDirectory() const
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dir.isEmpty())
        return std::nullopt;
    return dir;
}

std::optional<QString> StandardAppPaths::appGroupContainer(const QString &groupIdentifier) const
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The identifier becomes a single folder name: a slash or a leading dot, as in "a/b" or "..",
    // could lead outside the containers folder.
    if (base.isEmpty() || groupIdentifier.isEmpty() || groupIdentifier.contains(QLatin1Char('/'))
        || groupIdentifier.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const QString dir = base + QStringLiteral("/Group Containers/") + groupIdentifier;
    if (!QDir().mkpath(dir))
        return std::nullopt;
    return dir;
}

QVariantMap StandardAppPaths::infoList() const
{
    // Read and parsed on the first call, then kept for the life of the process. A missing or
    // unreadable list yields an empty map, which is kept too.
    static const QVariantMap info = [] {
        QFile file(QStringLiteral(":/bundle/Info.plist"));
        if (!file.open(QIODevice::ReadOnly))
            return QVariantMap();
        return PropertyList::parse(file.readAll()).value_or(QVariant()).toMap();
    }();
    return info;
}

std::optional<QString> StandardAppPaths::modelDirectory() const
{
    const QString programDir = QCoreApplication::applicationDirPath();
    if (programDir.isEmpty())
        return std::nullopt;
    // cleanPath resolves the ".." in the text alone, without looking at the disk.
    return QDir::cleanPath(programDir + QStringLiteral("/../share/dorv/models"));
}

SimulatedAppPaths::SimulatedAppPaths(QString root, QVariantMap infoList)
    : m_root(std::move(root)), m_infoList(std::move(infoList))
{
}

std::optional<QString> SimulatedAppPaths::applicationSupportDirectory() const
{
    // Lets a test play a system that reports no such folder.
    if (!m_hasApplicationSupport)
        return std::nullopt;
    return m_root + QStringLiteral("/Application Support");
}

std::optional<QString> SimulatedAppPaths::appGroupContainer(const QString &groupIdentifier) const
{
    if (!m_hasAppGroupContainer || groupIdentifier.isEmpty() || groupIdentifier.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString dir = m_root + QStringLiteral("/Group Containers/") + groupIdentifier;
    QDir().mkpath(dir);
    return dir;
}

std::optional<QString> SimulatedAppPaths::modelDirectory() const
{
    return m_root + QStringLiteral("/Models");
}
