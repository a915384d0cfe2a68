#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// Application bundles: a folder "<Name>.app" holding "Contents/Info.plist" and its resources.
namespace ApplicationBundles {

// "/Applications", "/System/Applications" and the home folder + "/Applications", in that order.
QStringList defaultFolders(const QString &homeDirectory);

// The folder's immediate entries, hidden ones included; none when it cannot be listed.
std::optional<QStringList> contentsOfDirectory(const QString &path);

// The bundle's information list (XML or binary) when it is a dictionary.
std::optional<QVariantMap> infoDictionary(const QString &bundlePath);

// The icon file "CFBundleIconFile" names in "Contents/Resources" (".icns" added when the name has
// no extension), read through Qt's image plugins; a null image when there is none to read.
QImage bundleIcon(const QString &bundlePath);

} // namespace ApplicationBundles
