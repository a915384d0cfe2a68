/*
 * Keeps the fixed table of supported browsers and answers whether a desktop-entry id is in it by
 * scanning that same table, so one new row serves both functions.
 */
#include "Platform/Browser/LinuxBrowsers.h"

#include <algorithm>

const QList<LinuxBrowser> &linuxBrowsers()
{
    static const QList<LinuxBrowser> browsers = {
        {"chromium", "Chromium", "chrome://extensions"},
        {"google-chrome", "Google Chrome", "chrome://extensions"},
        {"brave-browser", "Brave", "brave://extensions"},
        {"microsoft-edge", "Microsoft Edge", "edge://extensions"},
        {"vivaldi-stable", "Vivaldi", "vivaldi://extensions"},
        {"firefox-esr", "Firefox ESR", "about:addons", true},
        {"firefox", "Firefox", "about:addons", true},
    };
    return browsers;
}

bool isLinuxBrowser(const QString &desktopId)
{
    const QList<LinuxBrowser> &browsers = linuxBrowsers();
    // The match is exact and case-sensitive: `firefox` passes, `Firefox` or `firefox.desktop` does
    // not.
    return std::any_of(browsers.cbegin(), browsers.cend(),
                       [&](const LinuxBrowser &browser) { return desktopId == QLatin1String(browser.id); });
}
