#pragma once

#include <QList>
#include <QString>

// The browsers Dorv knows on Linux, by their desktop-entry ids, in the order the screens list
// them. Only these are driven: a host whose process is tied to anything else is no browser.
struct LinuxBrowser {
    const char *id;
    const char *name;
    // The browser's own extensions page.
    const char *extensionsPage;
    bool firefox = false;
};
const QList<LinuxBrowser> &linuxBrowsers();
bool isLinuxBrowser(const QString &desktopId);
