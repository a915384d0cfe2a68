#pragma once

#include <QHash>
#include <QString>
#include <optional>

// The program's icon artwork behind platform symbol names. A mapped name draws its asset (a
// template image that takes the current colour) exactly size × size; the few symbols the
// screens name without an asset draw a small glyph of our own at 85 % of the size in a frame
// of at least size × size; any other name draws that empty frame and is logged once.
struct DorvIcon {
    // Symbol name to asset name, built once on first use (127 names, 85 assets).
    static const QHash<QString, QString> &assetNames();
    static std::optional<QString> assetName(const QString &symbolName);
    // Every asset name, in table order.
    static const QStringList &allAssets();

    // The own glyph standing in for a platform symbol ("accessibility", "keyboard", "applelogo",
    // "hourglass", "hifispeaker.and.homepod").
    static std::optional<QString> symbolImageName(const QString &symbolName);

    // The resource address of an asset or own glyph.
    static QString imageSource(const QString &imageName);
    // Logs "[DorvIcon] No image for symbol <name>" the first time a name has no image at all;
    // true when it logged.
    static bool reportMissingSymbol(const QString &symbolName);
};
