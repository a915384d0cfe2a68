#pragma once

#include "Platform/System/PropertyList.h"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QVariantMap>
#include <optional>

// Application bundles written into temporary folders for the scan and the workspace look-ups.
namespace appbundles {

// Written by Python's plistlib (FMT_BINARY): CFBundleIdentifier "com.example.binary",
// CFBundleName "Binary Tool", CFBundleIconFile "AppIcon", LSMinimumSystemVersion "12.0",
// CFBundleVersionNumber 42, Enabled true, Ratio 1.5, Tags ["a", "b"], Blob <00 01>.
inline QByteArray binaryInfoPlist()
{
    return QByteArray::fromHex(
        "62706c6973743030d90102030405060708090a0b0c0d0e0f10111254426c6f625f1010434642756e646c6549636f6e46696c655f"
        "1012434642756e646c654964656e7469666965725c434642756e646c654e616d655f1015434642756e646c6556657273696f6e4e"
        "756d62657257456e61626c65645f10164c534d696e696d756d53797374656d56657273696f6e55526174696f5454616773420001"
        "5741707049636f6e5f1012636f6d2e6578616d706c652e62696e6172795b42696e61727920546f6f6c102a095431322e30233ff8"
        "000000000000a2131451615162081b203348556d758e94999ca4b9c5c7c8cdd6d9db00000000000001010000000000000015000000"
        "000000000000000000000000dd");
}

// Writes <folder>/<entry>/Contents/Info.plist holding `info` (none: no list at all).
inline bool writeBundle(const QString &folder, const QString &entry, const std::optional<QVariantMap> &info)
{
    const QString contents = folder + QLatin1Char('/') + entry + QStringLiteral("/Contents");
    if (!QDir().mkpath(contents))
        return false;
    if (!info)
        return true;
    QFile file(contents + QStringLiteral("/Info.plist"));
    return file.open(QIODevice::WriteOnly) && file.write(PropertyList::serialize(*info)) >= 0;
}

inline bool writeRawInfo(const QString &folder, const QString &entry, const QByteArray &bytes)
{
    const QString contents = folder + QLatin1Char('/') + entry + QStringLiteral("/Contents");
    if (!QDir().mkpath(contents))
        return false;
    QFile file(contents + QStringLiteral("/Info.plist"));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A bundle named by "CFBundleName" with this identifier.
inline bool writeApp(const QString &folder, const QString &entry, const QString &name, const QString &identifier)
{
    return writeBundle(folder, entry,
                       QVariantMap{{QStringLiteral("CFBundleName"), name},
                                   {QStringLiteral("CFBundleIdentifier"), identifier}});
}

// A PNG icon under Contents/Resources named `file`, filled with `color`.
inline bool writeIcon(const QString &folder, const QString &entry, const QString &file, const QColor &color)
{
    const QString resources = folder + QLatin1Char('/') + entry + QStringLiteral("/Contents/Resources");
    if (!QDir().mkpath(resources))
        return false;
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(color);
    return image.save(resources + QLatin1Char('/') + file, "PNG");
}

} // namespace appbundles
