#pragma once

#include <QString>
#include <QStringList>

// The native-messaging host manifests in the user's own browser folders, so that each installed
// browser finds Dorv's host: Chromium's, Google Chrome's, Brave's, Edge's and Vivaldi's folders
// under the configuration folder, and Firefox's in ~/.mozilla, where Firefox reads them also
// when it keeps its profiles in the configuration folder's mozilla, and in that folder too where
// it exists (for the Firefox builds that read them there). A family counts as installed when its
// folder exists; Firefox when either of its folders does. A manifest is written only when it is
// missing or says something else; no other file is touched or removed.
namespace BrowserHostManifests {

inline constexpr const char *chromiumExtensionId = "fmpklippfflbbmjjcnicgbmcdbpbcpfa";
inline constexpr const char *geckoExtensionId = "dorv@jqv.com";

struct Family {
    QString name;
    // The browser's own folder, relative to the configuration folder or to home.
    QString browserFolder;
    bool mozilla = false;
    bool inHome = false;
};
const QList<Family> &families();

// The manifest for one kind of browser, naming the host by its absolute path.
QByteArray manifest(const QString &hostPath, bool mozilla);

// Writes the missing or changed manifests; answers the files written.
QStringList install(const QString &home, const QString &configHome, const QString &hostPath);

// The installed host beside the program (the build folder) or in libexec; empty when neither.
QString installedHostPath(const QString &programFolder);

// The extension's files for the user to add: the unpacked folder for the Chromium family and the
// add-on file for Firefox. The installation's share/dorv/browser-extension beside the program's
// bin folder, else the build's browser-extension folder, else the system package's.
struct ExtensionFiles {
    QString chromiumFolder;
    QString firefoxFile;
    // The program runs from a build folder, not from an installed package.
    bool fromBuildTree = false;
    // The extension's own version, as the browsers show it; empty when its manifest is unread.
    QString version;
    bool operator==(const ExtensionFiles &) const = default;
};
ExtensionFiles extensionFiles(const QString &programFolder);

} // namespace BrowserHostManifests
