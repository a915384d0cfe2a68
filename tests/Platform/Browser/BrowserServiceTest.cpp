#include "Platform/Browser/BrowserService.h"
#include "Platform/Browser/BrowserProtocol.h"
#include "Platform/Desktop/WindowList.h"

#include <gtest/gtest.h>

using namespace BrowserProtocol;

TEST(BrowserProtocol, TakesFramesOnlyWhenWholeAndWithinTheLimit)
{
    QByteArray buffer = frame(QByteArray("{}")) + frame(QByteArray("{\"a\":1}")).left(6);
    Error error = Error::none;
    EXPECT_EQ(takeFrame(buffer, error), QByteArray("{}"));
    EXPECT_EQ(takeFrame(buffer, error), std::nullopt);
    EXPECT_EQ(error, Error::none);
    QByteArray huge = frame(QByteArray("x"));
    huge[2] = char(0x20); // 2 MiB and one byte
    EXPECT_EQ(takeFrame(huge, error), std::nullopt);
    EXPECT_EQ(error, Error::oversized);
}

TEST(BrowserProtocol, ReadsRepliesAndRefusesWrongShapes)
{
    struct Case {
        const char *json;
        Error error;
    };
    const Case cases[] = {
        {R"({"type":"reply","id":3,"ok":true,"windows":[{"id":1,"focused":true,"left":0,"top":0,"width":9,"height":9,"tabs":[{"id":2,"active":true,"url":"https://a.test/","title":"A"}]}]})",
         Error::none},
        {R"({"type":"reply","id":3,"ok":true,"changed":2})", Error::none},
        {R"({"type":"reply","id":1.5,"ok":true})", Error::wrongSchema},
        {R"({"type":"reply","id":3,"ok":"yes"})", Error::wrongSchema},
        {R"({"type":"reply","id":3,"ok":true,"windows":[{"id":1,"focused":true,"left":0,"top":0,"width":9,"height":9,"tabs":[{"id":2,"active":true,"url":5,"title":"A"}]}]})",
         Error::wrongSchema},
        {R"({"type":"request","id":3,"verb":"windows"})", Error::unknownType},
        {R"({"type":"hello","browser":"firefox","version":1})", Error::none},
        {R"({"type":"hello","browser":"safari","version":1})", Error::wrongSchema},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        Error error = Error::none;
        const auto message = parse(QByteArray(c.json), error);
        ASSERT_TRUE(message);
        EXPECT_EQ(checkFromExtension(*message), c.error);
    }
    Error error = Error::none;
    EXPECT_EQ(checkFromDorv(*parse(R"({"type":"request","id":3,"verb":"open"})", error)), Error::unknownVerb);
    EXPECT_EQ(checkFromDorv(*parse(R"({"type":"request","id":3,"verb":"redirect","domains":["a.test"]})", error)),
              Error::none);
    EXPECT_EQ(parse(QByteArray("{\"a\":\"\xc3\x28\"}"), error), std::nullopt);
    EXPECT_EQ(error, Error::notUtf8);
}

TEST(BrowserService, MatchesBrowserWindowsToScreenWindowsByBoundsThenTitle)
{
    const QList<Window> browser{
        Window{1,
               false,
               QRect(0, 0, 800, 600),
               {Tab{1, true, QStringLiteral("https://a.test/"), QStringLiteral("Alpha")}}},
        Window{2,
               true,
               QRect(900, 0, 800, 600),
               {Tab{2, true, QStringLiteral("https://b.test/"), QStringLiteral("Beta")}}},
        Window{3,
               false,
               QRect(5000, 5000, 10, 10),
               {Tab{3, true, QStringLiteral("https://c.test/"), QStringLiteral("Gamma")}}},
    };
    const QList<WindowListEntry> screen{
        // Framed by the window manager: a little larger.
        WindowListEntry{71, 10, QStringLiteral("chromium"), QStringLiteral("Beta - Chromium"),
                        QRect(898, -20, 804, 622)},
        WindowListEntry{70, 10, QStringLiteral("chromium"), QStringLiteral("Alpha - Chromium"), QRect(0, 0, 800, 600)},
        // Moved since the listing: its title still names it.
        WindowListEntry{72, 10, QStringLiteral("chromium"), QStringLiteral("Gamma - Chromium"),
                        QRect(10, 700, 400, 300)},
        WindowListEntry{73, 10, QStringLiteral("chromium"), QStringLiteral("Delta - Chromium"), QRect(10, 10, 30, 30)},
    };
    const auto matched = matchBrowserWindows(browser, screen);
    ASSERT_EQ(matched.size(), 3u);
    EXPECT_EQ(matched.at(70).id, 1);
    EXPECT_EQ(matched.at(71).id, 2);
    EXPECT_EQ(matched.at(72).id, 3);
}

TEST(SimulatedBrowserService, RedirectsBlockedTabsAndRestoresThem)
{
    SimulatedBrowserService service;
    service.connect(QStringLiteral("chromium"), QStringLiteral("chromium"));
    service.setWindows(QStringLiteral("chromium"),
                       {Window{1,
                               true,
                               QRect(),
                               {Tab{1, true, QStringLiteral("https://news.example.test/x"), {}},
                                Tab{2, false, QStringLiteral("https://other.test/"), {}}}}});
    EXPECT_EQ(service.redirect(QStringLiteral("chromium"), {QStringLiteral("example.test")}, {}), 1);
    EXPECT_EQ(service.currentWindows(QStringLiteral("chromium"))[0].tabs[0].url,
              QStringLiteral("chrome-extension://dorv/dorved.html#example.test"));
    EXPECT_EQ(service.currentWindows(QStringLiteral("chromium"))[0].tabs[1].url, QStringLiteral("https://other.test/"));
    EXPECT_EQ(service.restore(QStringLiteral("chromium"), {}), 1);
    EXPECT_EQ(service.currentWindows(QStringLiteral("chromium"))[0].tabs[0].url,
              QStringLiteral("https://example.test"));
    EXPECT_EQ(service.redirect(QStringLiteral("firefox-esr"), {QStringLiteral("example.test")}, {}), std::nullopt);
}
