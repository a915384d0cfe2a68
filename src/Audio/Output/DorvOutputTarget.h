#pragma once

#include <QString>
#include <optional>

// What a route redirects: an app (its id) or a browser instance on its own user-data-dir.
struct DorvOutputTarget {
    enum class Kind { app, chromeInstance };
    Kind kind = Kind::app;
    // The app's id, or the instance's absolute, standardised directory.
    QString value;

    static DorvOutputTarget app(const QString &bundleID) { return {Kind::app, bundleID}; }
    static DorvOutputTarget chromeInstance(const QString &directory) { return {Kind::chromeInstance, directory}; }
    // "chrome-instance:" + directory is an instance; every other key an app.
    static DorvOutputTarget fromKey(const QString &key);

    QString key() const;
    // Names the route's objects: the app's id, or "chrome." + the directory's last component
    // with spaces as "-" ("profile" when that is empty).
    QString shortName() const;

    bool operator==(const DorvOutputTarget &) const = default;
};

inline const QString dorvChromeBundleID = QStringLiteral("com.google.Chrome");
