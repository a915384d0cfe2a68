/*
 * Exercises the browser link from raw bytes up to places on the screen, with GoogleTest and no
 * real browser. Incoming bytes go through takeFrame, then parse, and then the schema check for the
 * direction the message travels, checkFromExtension or checkFromDorv. Looks run through pageLook,
 * lookMessage and readLook, which must agree with each other on limits and colour names.
 * matchBrowserWindows pairs the windows a browser reports with those on the screen, and
 * browserPageArea turns such a pair into the page's rectangle. Each test builds its own data, so
 * the tests share no state and can run in any order.
 */
#include "Platform/Browser/BrowserService.h"
#include "Platform/Browser/BrowserProtocol.h"
#include "Platform/Desktop/WindowList.h"

#include <gtest/gtest.h>

using namespace BrowserProtocol;

TEST(BrowserProtocol, TakesFramesOnlyWhenWholeAndWithinTheLimit)
{
    // The payload {"a":1} alone is seven bytes, so six bytes of its frame can't hold it whole. The
    // buffer is therefore one complete frame followed by the start of another, as a pipe may
    // deliver them.
    QByteArray buffer = frame(QByteArray("{}")) + frame(QByteArray("{\"a\":1}")).left(6);
    Error error = Error::none;
    // takeFrame changes the buffer it is given: the first call removes the whole frame, or the
    // second call would return {} again. A partial frame gives nullopt with the error left at
    // none, which tells the caller to wait for more bytes rather than drop the connection.
    EXPECT_EQ(takeFrame(buffer, error), QByteArray("{}"));
    EXPECT_EQ(takeFrame(buffer, error), std::nullopt);
    EXPECT_EQ(error, Error::none);
    QByteArray huge = frame(QByteArray("x"));
    // The length prefix has its low byte first, so 0x20 at index 2 adds 0x20 times 65536, or
    // 2097152, to the length of 1 already there. Only one byte of payload is present, so the
    // refusal must come from the prefix alone; without that check the frame would look merely
    // unfinished and the reader would go on waiting.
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
    // Ids must be whole numbers, ok a real boolean and url a string. A tab's width and height are
    // optional but come as a pair: 692 by 359 passes, neither passes, and 692 alone or a width of
    // -1 is wrongSchema. A well-formed request is refused here as unknownType, because requests
    // travel the other way.
    const Case cases[] = {
        {R"({"type":"reply","id":3,"ok":true,"windows":[{"id":1,"focused":true,"left":0,"top":0,"width":9,"height":9,"tabs":[{"id":2,"active":true,"url":"https://a.test/","title":"A"}]}]})",
         Error::none},
        {R"({"type":"reply","id":3,"ok":true,"changed":2})", Error::none},
        {R"({"type":"reply","id":1.5,"ok":true})", Error::wrongSchema},
        {R"({"type":"reply","id":3,"ok":"yes"})", Error::wrongSchema},
        {R"({"type":"reply","id":3,"ok":true,"windows":[{"id":1,"focused":true,"left":0,"top":0,"width":9,"height":9,"tabs":[{"id":2,"active":true,"url":5,"title":"A"}]}]})",
         Error::wrongSchema},
        {R"({"type":"reply","id":3,"ok":true,"windows":[{"id":1,"focused":true,"left":0,"top":0,"width":9,"height":9,"tabs":[{"id":2,"active":true,"url":"https://a.test/","title":"A","width":692,"height":359}]}]})",
         Error::none},
        {R"({"type":"reply","id":3,"ok":true,"windows":[{"id":1,"focused":true,"left":0,"top":0,"width":9,"height":9,"tabs":[{"id":2,"active":true,"url":"https://a.test/","title":"A","width":-1,"height":359}]}]})",
         Error::wrongSchema},
        {R"({"type":"reply","id":3,"ok":true,"windows":[{"id":1,"focused":true,"left":0,"top":0,"width":9,"height":9,"tabs":[{"id":2,"active":true,"url":"https://a.test/","title":"A","width":692}]}]})",
         Error::wrongSchema},
        {R"({"type":"request","id":3,"verb":"windows"})", Error::unknownType},
        {R"({"type":"hello","browser":"firefox","version":1})", Error::none},
        {R"({"type":"hello","browser":"safari","version":1})", Error::wrongSchema},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        Error error = Error::none;
        const auto message = parse(QByteArray(c.json), error);
        // Every case is valid JSON, so parse must succeed and leave the shape to the check after
        // it. The fatal assertion also keeps an empty optional from being dereferenced on the next
        // line.
        ASSERT_TRUE(message);
        EXPECT_EQ(checkFromExtension(*message), c.error);
    }
    Error error = Error::none;
    // An unfamiliar verb has its own error, distinct from wrongSchema. The results of parse are
    // dereferenced unchecked here, which holds only while these literals stay valid JSON.
    EXPECT_EQ(checkFromDorv(*parse(R"({"type":"request","id":3,"verb":"open"})", error)), Error::unknownVerb);
    EXPECT_EQ(checkFromDorv(*parse(R"({"type":"request","id":3,"verb":"redirect","domains":["a.test"]})", error)),
              Error::none);
    // In UTF-8 the byte 0xC3 must be followed by one from 0x80 to 0xBF, and 0x28 is not. parse
    // itself reports this, so text that can't be decoded never reaches a schema check.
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
    // The order differs from the browser's list, so pairing by position would fail. Beta's entry
    // reaches 2 pixels past the browser's bounds at the left, right and bottom and 20 above, which
    // still counts as the same place. Delta answers to no reported window and must stay out of the
    // result.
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
    // The result is keyed by the screen window's id and holds the browser's window, so 70 leads to
    // 1. Checking the size first shows that 73 was left out and stops the test before a lookup of
    // a missing key.
    const auto matched = matchBrowserWindows(browser, screen);
    ASSERT_EQ(matched.size(), 3u);
    EXPECT_EQ(matched.at(70).id, 1);
    EXPECT_EQ(matched.at(71).id, 2);
    EXPECT_EQ(matched.at(72).id, 3);
}

// The page's place as the two browsers were seen drawing it on Xvfb under openbox: Chromium in
// its own frame (4 pixels at the sides and the bottom, no window manager's frame), Firefox ESR in
// the window manager's (1 at the sides, 20 above, 5 below), each 700 by 450 where it draws.
TEST(BrowserService, APagesPlaceOnTheScreenFollowsItsSizeAndTheWindowsFrames)
{
    const auto window = [](QRect bounds) { return Window{1, true, bounds, {}}; };
    const auto tab = [](QSize page) { return Tab{1, true, QStringLiteral("https://a.test/"), QStringLiteral("A"), page}; };
    // The frame is set after construction because the five-value initializer, also used in the
    // matching test, leaves it at its default. QMargins takes left, top, right, bottom.
    const auto screen = [](QRect bounds, QMargins frame) {
        WindowListEntry entry{9, 10, QStringLiteral("browser"), QStringLiteral("A"), bounds};
        entry.frame = frame;
        return entry;
    };
    // The frame comes off first, then the page is centred across, and the border found at the side
    // is assumed at the bottom too. In the first case (700 - 692) / 2 = 4, so x is 731 + 4 = 735
    // and y is 50 + 450 - 4 - 359 = 137. In the second the inside is 700 by 450 at (450, 232), the
    // border is 0 and y is 232 + 450 - 365 = 317. Where the screen shows 1400 pixels for the
    // browser's 700, the page and border double: x is 100 + 8 and y is 100 + 900 - 8 - 718 = 274.
    const struct {
        const char *what;
        WindowListEntry screen;
        Window browser;
        Tab tab;
        std::optional<QRect> page;
    } cases[] = {
        {"Chromium in its own frame", screen(QRect(731, 50, 700, 450), QMargins()), window(QRect(731, 50, 700, 450)),
         tab(QSize(692, 359)), QRect(735, 137, 692, 359)},
        {"Firefox ESR in the window manager's frame, which it counts",
         screen(QRect(449, 212, 702, 475), QMargins(1, 20, 1, 5)), window(QRect(449, 212, 702, 475)),
         tab(QSize(700, 365)), QRect(450, 317, 700, 365)},
        {"maximized, no border", screen(QRect(0, 0, 1280, 800), QMargins()), window(QRect(0, 0, 1280, 800)),
         tab(QSize(1280, 713)), QRect(0, 87, 1280, 713)},
        {"twice the pixels of the browser's own", screen(QRect(100, 100, 1400, 900), QMargins()),
         window(QRect(50, 50, 700, 450)), tab(QSize(692, 359)), QRect(108, 274, 1384, 718)},
        {"a side bar beside the page: covered across", screen(QRect(449, 212, 702, 475), QMargins(1, 20, 1, 5)),
         window(QRect(449, 212, 702, 475)), tab(QSize(500, 365)), QRect(450, 301, 700, 381)},
        {"no size told", screen(QRect(731, 50, 700, 450), QMargins()), window(QRect(731, 50, 700, 450)), tab(QSize()),
         std::nullopt},
        {"a page larger than the window", screen(QRect(731, 50, 700, 450), QMargins()), window(QRect(731, 50, 700, 450)),
         tab(QSize(800, 359)), std::nullopt},
    };
    // With a side bar, the 200 pixels left over are too many for a border and don't tell which
    // side the page is on. The area then spans the full 700 and starts at 301, 16 above the 317 of
    // the plain case, while still ending at 682. An unset QSize, or a page wider than its window,
    // gives nullopt instead of a guess.
    for (const auto &one : cases) {
        SCOPED_TRACE(one.what);
        EXPECT_EQ(browserPageArea(one.screen, one.browser, one.tab), one.page);
    }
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
    // A listed domain also covers its subdomains, so news.example.test is caught by example.test.
    // The result counts the tabs changed, here one of two.
    EXPECT_EQ(service.redirect(QStringLiteral("chromium"), {QStringLiteral("example.test")}, {}), 1);
    EXPECT_EQ(service.currentWindows(QStringLiteral("chromium"))[0].tabs[0].url,
              QStringLiteral("chrome-extension://dorv/dorved.html#example.test"));
    EXPECT_EQ(service.currentWindows(QStringLiteral("chromium"))[0].tabs[1].url, QStringLiteral("https://other.test/"));
    EXPECT_EQ(service.restore(QStringLiteral("chromium"), {}), 1);
    EXPECT_EQ(service.currentWindows(QStringLiteral("chromium"))[0].tabs[0].url,
              QStringLiteral("https://example.test"));
    // This browser was never connected, and nullopt keeps that apart from a count of 0, which
    // would mean that no tab matched.
    EXPECT_EQ(service.redirect(QStringLiteral("firefox-esr"), {QStringLiteral("example.test")}, {}), std::nullopt);
}

TEST(SimulatedBrowserService, EveryListenerHearsConnectsAndDisconnectsUntilRemoved)
{
    SimulatedBrowserService browsers;
    QStringList first;
    QStringList second;
    // The callback asks the service for its browsers while being notified, so the log also proves
    // that the list is updated before listeners are called. It holds references to the service and
    // the log, and both must outlive its last call.
    const auto seen = [&browsers](QStringList &log) {
        return [&browsers, &log] {
            QStringList ids;
            for (const ConnectedBrowser &browser : browsers.connectedBrowsers())
                ids << browser.browserId;
            log << ids.join(QLatin1Char(','));
        };
    };
    const int a = browsers.addConnectionsListener(seen(first));
    const int b = browsers.addConnectionsListener(seen(second));
    EXPECT_NE(a, b);
    browsers.connect(QStringLiteral("chromium"), QStringLiteral("chromium"));
    browsers.connect(QStringLiteral("firefox-esr"), QStringLiteral("firefox"));
    browsers.disconnect(QStringLiteral("chromium"));
    // Three changes give exactly three entries: adding a listener doesn't call it, or each log
    // would begin with an empty text.
    const QStringList expected{QStringLiteral("chromium"), QStringLiteral("chromium,firefox-esr"),
                               QStringLiteral("firefox-esr")};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);

    browsers.removeConnectionsListener(a);
    browsers.removeConnectionsListener(a); // a second removal is harmless
    browsers.disconnect(QStringLiteral("firefox-esr"));
    EXPECT_EQ(first, expected);
    // The remaining listener hears the last disconnect with no browsers left. Joining no ids gives
    // an empty text, which Qt compares equal to a null QString.
    EXPECT_EQ(second, expected + QStringList{QString()});
}

TEST(BrowserProtocol, LooksCarryBoundedTextsAndOnlyKnownColourNames)
{
    const QString title200(maxLookTitle, QLatin1Char('t'));
    const QString message2000(maxLookMessage, QLatin1Char('m'));
    struct Case {
        const char *what;
        QJsonObject message;
        bool valid;
    };
    // The parameters are QJsonValue rather than QString so that a case can put a number, such as
    // 7, where text belongs.
    const auto look = [](QJsonValue title, QJsonValue message, QJsonValue background, QJsonValue text) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("look")},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("message"), message},
                           {QStringLiteral("background"), background},
                           {QStringLiteral("text"), text}};
    };
    const QString markup = QStringLiteral("<img src=x onerror=alert(1)>");
    // The field set is exact: one unknown field or one missing field invalidates an otherwise good
    // look.
    QJsonObject extra =
        look(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("black"), QStringLiteral("white"));
    extra.insert(QStringLiteral("html"), markup);
    QJsonObject missing =
        look(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("black"), QStringLiteral("white"));
    missing.remove(QStringLiteral("text"));
    // The limits are inclusive: a text of exactly maxLookTitle or maxLookMessage passes and one
    // more letter fails. Colour names are compared as they stand, so Black is refused here,
    // although pageLook would lower-case it first.
    const Case cases[] = {
        {"the default look", lookMessage(defaultLook()), true},
        {"markup is only text", look(markup, markup, QStringLiteral("primary"), QStringLiteral("secondary")), true},
        {"texts at their limits", look(title200, message2000, QStringLiteral("white"), QStringLiteral("black")), true},
        {"empty texts", look(QString(), QString(), QStringLiteral("white"), QStringLiteral("black")), true},
        {"a title over its limit",
         look(title200 + QLatin1Char('t'), QStringLiteral("M"), QStringLiteral("black"), QStringLiteral("white")),
         false},
        {"a message over its limit",
         look(QStringLiteral("T"), message2000 + QLatin1Char('m'), QStringLiteral("black"), QStringLiteral("white")),
         false},
        {"a colour not lower-cased",
         look(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("Black"), QStringLiteral("white")), false},
        {"a colour value instead of a name",
         look(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("black"), QStringLiteral("#fff;x:url(y)")),
         false},
        {"an unknown colour name",
         look(QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("teal"), QStringLiteral("white")), false},
        {"a title that is not text", look(7, QStringLiteral("M"), QStringLiteral("black"), QStringLiteral("white")),
         false},
        {"a field too many", extra, false},
        {"a field missing", missing, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Error error = Error::none;
        const auto read = readLook(c.message, error);
        EXPECT_EQ(read.has_value(), c.valid);
        // readLook and checkFromDorv must give the same verdict on each message; a change to the
        // rules of one has to reach the other.
        EXPECT_EQ(checkFromDorv(c.message), c.valid ? Error::none : Error::wrongSchema);
        if (read) {
            // Reading and writing back must reproduce the message exactly, so readLook may not
            // trim, escape or otherwise alter a text, markup included.
            EXPECT_EQ(lookMessage(*read), c.message);
        }
    }
}

TEST(BrowserProtocol, StoredLooksBecomePageLooksAsTheWebsitePageMapsThem)
{
    // This character takes two UTF-16 units in a QString. With a limit of 200, 199 letters plus
    // the emoji make 201 units, and a plain cut at 200 would keep half of the pair. The expected
    // title is therefore 199 letters, one short of the limit.
    const QString emoji = QStringLiteral("😀");
    struct Case {
        const char *what;
        Look stored;
        Look page;
    };
    const Case cases[] = {
        {"names lower-cased",
         {QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("White"), QStringLiteral("BLACK")},
         {QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("white"), QStringLiteral("black")}},
        {"any other name is primary",
         {QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("teal"), QString()},
         {QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("primary"), QStringLiteral("primary")}},
        {"long texts cut, never inside a character",
         {QString(maxLookTitle - 1, QLatin1Char('t')) + emoji, QString(maxLookMessage + 5, QLatin1Char('m')),
          QStringLiteral("secondary"), QStringLiteral("primary")},
         {QString(maxLookTitle - 1, QLatin1Char('t')), QString(maxLookMessage, QLatin1Char('m')),
          QStringLiteral("secondary"), QStringLiteral("primary")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Look page = pageLook(c.stored.title, c.stored.message, c.stored.background, c.stored.text);
        EXPECT_EQ(page, c.page);
        Error error = Error::none;
        // pageLook accepts any stored values and repairs them, while readLook refuses. Whatever
        // the first returns has to satisfy the second, or a stored look could never be shown.
        EXPECT_TRUE(readLook(lookMessage(page), error)) << "every page look passes the host";
    }
    // The exact wording is pinned, so changing the default text means changing it here too. The
    // extra parentheses keep the preprocessor from splitting the braced value at its commas.
    EXPECT_EQ(defaultLook(), (Look{QStringLiteral("This site is dorved"),
                                   QStringLiteral("You’re in a focus session. This site will be available again "
                                                  "once your session ends."),
                                   QStringLiteral("black"), QStringLiteral("white")}));
}

TEST(BrowserProtocol, MatchesAddressesWithOrWithoutTheHostsFinalDot)
{
    struct Case {
        const char *address;
        const char *domain;
        bool matches;
    };
    // A final dot is ignored on either side, and a match needs the whole host or a suffix that
    // starts after a dot, so notfacebook.com doesn't match facebook.com. The path plays no part,
    // even when it is /dorved.html. A domain of just a dot has nothing left once the dot is
    // dropped, and it must match no address rather than all of them.
    const Case cases[] = {
        {"https://facebook.com./", "facebook.com", true},
        {"https://www.Facebook.com./feed", "facebook.com", true},
        {"https://facebook.com/", "facebook.com.", true},
        {"https://facebook.com/dorved.html", "facebook.com", true},
        {"https://notfacebook.com./", "facebook.com", false},
        {"https://facebook.com./", ".", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(addressMatches(QString::fromLatin1(c.address), {QString::fromLatin1(c.domain)}), c.matches);
    }
    // hostOf lower-cases the host and drops its final dot, which lets later comparisons work on
    // plain text.
    EXPECT_EQ(hostOf(QStringLiteral("https://Facebook.com./x")), QStringLiteral("facebook.com"));
}
