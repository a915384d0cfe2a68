/*
 * Reads application bundles from disk: where they lie, what a folder holds, and a bundle's
 * property list and icon. The icon lookup builds on infoDictionary, and failures come back as an
 * empty optional or a null image.
 */
#include "Platform/Desktop/ApplicationBundles.h"

#include "Platform/System/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace ApplicationBundles {

QStringList defaultFolders(const QString &homeDirectory)
{
    return {QStringLiteral("/Applications"), QStringLiteral("/System/Applications"),
            homeDirectory + QStringLiteral("/Applications")};
}

std::optional<QStringList> contentsOfDirectory(const QString &path)
{
    QDir dir(path);
    // QDir::entryList gives an empty list both for an empty folder and for one it cannot read;
    // this test keeps the two apart.
    if (!QFileInfo(path).isDir() || !dir.isReadable())
        return std::nullopt;
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
}

std::optional<QVariantMap> infoDictionary(const QString &bundlePath)
{
    QFile file(bundlePath + QStringLiteral("/Contents/Info.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QVariant> root = PropertyList::parse(file.readAll());
    // A property list may have an array or a plain value as its root; such a file parses but holds
    // no keys to look up.
    if (!root || root->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return root->toMap();
}

QImage bundleIcon(const QString &bundlePath)
{
    const std::optional<QVariantMap> info = infoDictionary(bundlePath);
    if (!info)
        return {};
    QString iconFile = info->value(QStringLiteral("CFBundleIconFile")).toString();
    // The name must be a plain file name, because a slash could lead out of the Resources folder.
    if (iconFile.isEmpty() || iconFile.contains(QLatin1Char('/')))
        return {};
    // "AppIcon" becomes "AppIcon.icns", while "AppIcon.png" stays as it is.
    if (QFileInfo(iconFile).suffix().isEmpty())
        iconFile += QStringLiteral(".icns");
    QImageReader reader(bundlePath + QStringLiteral("/Contents/Resources/") + iconFile);
    return reader.read();
}

} // namespace ApplicationBundles
