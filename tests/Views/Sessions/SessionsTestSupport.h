#pragma once

#include "Views/Sessions/InstalledApps.h"

#include <functional>
#include <utility>

// A scan the test completes by hand, to see what a result arriving late does.
struct ManualAppsLoader {
    QList<std::function<void(QList<MacAppInfo>)>> pending;
    int started = 0;

    InstalledAppsLoader loader()
    {
        return [this](std::function<void(QList<MacAppInfo>)> deliver) {
            ++started;
            pending.append(std::move(deliver));
        };
    }
    // Delivers to every scan started so far.
    void deliver(const QList<MacAppInfo> &apps)
    {
        const auto waiting = std::exchange(pending, {});
        for (const auto &d : waiting)
            d(apps);
    }
};

inline MacAppInfo fixtureApp(const QString &name, const QString &bundleIdentifier, bool icon = true)
{
    return {QUuid::createUuid(), name, bundleIdentifier,
            icon ? std::optional<QString>(QStringLiteral("image://appicon/") + bundleIdentifier) : std::nullopt};
}

// Mail, Notes (twice, one bundle identifier) and Safari.
inline QList<MacAppInfo> fixtureApps()
{
    return {fixtureApp(QStringLiteral("Mail"), QStringLiteral("com.apple.mail")),
            fixtureApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes")),
            fixtureApp(QStringLiteral("Notes"), QStringLiteral("com.apple.Notes")),
            fixtureApp(QStringLiteral("Safari"), QStringLiteral("com.apple.Safari"), false)};
}
