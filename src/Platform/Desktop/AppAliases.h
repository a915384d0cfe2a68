#pragma once

#include <QString>
#include <QStringList>

// The features keep lists of applications by bundle identifier (video, media and recording
// apps, meeting apps); on Linux the same programs go by their desktop-entry ids. One table maps
// a listed identifier to those ids, so a list matches either form.
class AppAliases {
public:
    // The desktop ids of the program a bundle identifier names (empty when it has none here).
    static QStringList desktopIds(const QString &bundleIdentifier);
    // True when `identifier` (a bundle identifier or a desktop id) is `listed` or one of its ids.
    static bool matches(const QString &identifier, const QString &listed);
    // True when `identifier` matches any entry of the list.
    static bool listContains(const QStringList &list, const QString &identifier);
};
