/*
 * Checks the HTML page shown in place of a dorved site: its default text, the stored wording,
 * colours and media put into it, and its writing to disk. The fixture supplies the stored look,
 * the media name, the paths and the console; a test sets these first and then calls makeDorver(),
 * so each page is built from the state just prepared. Most checks look for whole lines with their
 * indentation, so whitespace in the template counts as part of the result.
 */
#include "Core/Managers/Support/SimulatedMacFixture.h"

#include <QDir>
#include <QFile>

using BlockPageTest = SimulatedMacTest;

namespace {

// The blank line before the .card rule and the line of two spaces after <body> are the empty slots
// for media styles and the media element. They have to stay, since the page is compared byte for
// byte.
const QString kDefaultPage =
    QStringLiteral("<!doctype html>\n"
                   "<html lang=\"en\">\n"
                   "<head>\n"
                   "<meta charset=\"utf-8\">\n"
                   "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                   "<title>Dorved by dorv</title>\n"
                   "<style>\n"
                   "  :root { color-scheme: dark; }\n"
                   "  html, body { height: 100%; margin: 0; }\n"
                   "  body {\n"
                   "    display: flex; align-items: center; justify-content: center;\n"
                   "    background: #0C0A08; color: #FFFFFF;\n"
                   "    font-family: -apple-system, BlinkMacSystemFont, \"SF Pro Text\", system-ui, sans-serif;\n"
                   "    -webkit-font-smoothing: antialiased;\n"
                   "  }\n"
                   "\n"
                   "  .card { text-align: center; padding: 40px; max-width: 460px; }\n"
                   "  .glyph { width: 96px; height: 96px; margin: 0 auto 20px; display: block; }\n"
                   "  .glyph-fallback {\n"
                   "    width: 84px; height: 84px; margin: 0 auto 28px;\n"
                   "    display: flex; align-items: center; justify-content: center;\n"
                   "    border-radius: 22px; background: rgba(128, 128, 128, 0.18); font-size: 40px;\n"
                   "  }\n"
                   "  h1 { font-size: 26px; font-weight: 600; margin: 0 0 12px; letter-spacing: -0.02em; }\n"
                   "  p { font-size: 16px; line-height: 1.55; margin: 0; opacity: 0.72; }\n"
                   "  .brand {\n"
                   "    margin-top: 34px; font-size: 13px; font-weight: 600;\n"
                   "    letter-spacing: 0.14em; text-transform: uppercase; opacity: 0.45;\n"
                   "  }\n"
                   "</style>\n"
                   "</head>\n"
                   "<body>\n"
                   "  \n"
                   "  <div class=\"card\">\n"
                   "    <div class=\"glyph-fallback\">🔒</div>\n"
                   "    <h1>This site is dorved</h1>\n"
                   "    <p>You’re in a focus session. This site will be available again once your session ends.</p>\n"
                   "    <div class=\"brand\">dorv</div>\n"
                   "  </div>\n"
                   "</body>\n"
                   "</html>");

} // namespace

TEST_F(BlockPageTest, WithoutAStoredLookThePageIsTheDefaultByteForByte)
{
    EXPECT_EQ(makeDorver()->buildDorvPageHTML(), kDefaultPage);
}

TEST_F(BlockPageTest, StoredLookIsEscapedAndItsColourNamesMapped)
{
    // The values are heading, message, background and text colour. Escaping treats the input as
    // plain text, so an "&amp;" that is already there becomes "&amp;amp;". The apostrophe is left
    // as it is.
    look = DorvPageLook{QStringLiteral("Tom & \"Jerry\" <3 it's"), QStringLiteral("<script>alert(1)</script>&amp;"),
                        QStringLiteral("White"), QStringLiteral("Secondary")};
    const QString page = makeDorver()->buildDorvPageHTML();
    EXPECT_TRUE(page.contains(QStringLiteral("    <h1>Tom &amp; &quot;Jerry&quot; &lt;3 it's</h1>\n")));
    EXPECT_TRUE(page.contains(QStringLiteral("    <p>&lt;script&gt;alert(1)&lt;/script&gt;&amp;amp;</p>\n")));
    // The colour scheme follows the background: white gives light, while the unknown name further
    // down stays dark.
    EXPECT_TRUE(page.contains(QStringLiteral("  :root { color-scheme: light; }\n")));
    EXPECT_TRUE(page.contains(QStringLiteral("    background: #FFFFFF; color: #D75E32;\n")));
    EXPECT_TRUE(page.contains(QStringLiteral("    <div class=\"brand\">dorv</div>\n")));
    EXPECT_FALSE(page.contains(QStringLiteral("<script>")));

    // A stored look with empty texts gives empty elements and doesn't bring back the default
    // wording. An unknown colour name and an empty one both fall back to #EF6C3B.
    look = DorvPageLook{QString(), QString(), QStringLiteral("teal"), QStringLiteral("")};
    const QString plain = makeDorver()->buildDorvPageHTML();
    EXPECT_TRUE(plain.contains(QStringLiteral("    <h1></h1>\n    <p></p>\n")));
    EXPECT_TRUE(plain.contains(QStringLiteral("  :root { color-scheme: dark; }\n")));
    EXPECT_TRUE(plain.contains(QStringLiteral("    background: #EF6C3B; color: #EF6C3B;\n")));
}

TEST(BlockPage, ColourNamesMapToTheirHexValues)
{
    // Names are matched without regard to case. The input has to be a name: "#000000" is a hex
    // value, so it isn't passed through but gets the fallback #EF6C3B.
    const std::pair<const char *, const char *> cases[] = {
        {"primary", "#EF6C3B"}, {"PRIMARY", "#EF6C3B"}, {"secondary", "#D75E32"}, {"white", "#FFFFFF"},
        {"Black", "#0C0A08"},   {"", "#EF6C3B"},        {"#000000", "#EF6C3B"}};
    for (const auto &[name, hex] : cases)
        EXPECT_EQ(WebsiteDorver::dorvPageColorHex(QString::fromUtf8(name)), QString::fromUtf8(hex)) << name;
}

TEST_F(BlockPageTest, StoredVideoOrPictureFillsThePageWithoutTheGlyph)
{
    // The extension is recognised as video in capitals too, and the name keeps its case in the src
    // attribute.
    media = QStringLiteral("Clip.MOV");
    QString page = makeDorver()->buildDorvPageHTML();
    EXPECT_TRUE(page.contains(
        QStringLiteral("<body>\n  <video class=\"media\" src=\"Clip.MOV\" autoplay muted loop playsinline></video>"
                       "<div class=\"scrim\"></div>\n  <div class=\"card\">\n    \n    <h1>")));
    // The media styles fill the blank line ahead of the main .card rule. Positioning the card as
    // relative matters, because the fixed scrim would otherwise be painted over its text.
    EXPECT_TRUE(page.contains(
        QStringLiteral("  }\n"
                       "  .media { position: fixed; inset: 0; width: 100%; height: 100%; object-fit: cover; }\n"
                       "  .scrim { position: fixed; inset: 0; background: rgba(0, 0, 0, 0.45); }\n"
                       "  .card { position: relative; }\n"
                       "  .card { text-align: center;")));
    EXPECT_FALSE(page.contains(QStringLiteral("<div class=\"glyph-fallback\">")));

    // The name is percent-encoded for use in a URL: the space becomes %20, "&" %26, "<" %3C, ">"
    // %3E and the quote %22. A quote in a file name therefore can't end the src attribute early.
    media = QStringLiteral("my photo & <b>\".jpg");
    page = makeDorver()->buildDorvPageHTML();
    EXPECT_TRUE(page.contains(QStringLiteral(
        "  <img class=\"media\" src=\"my%20photo%20%26%20%3Cb%3E%22.jpg\" alt=\"\"><div class=\"scrim\"></div>\n")));
}

TEST_F(BlockPageTest, PageIsWrittenToTheApplicationSupportFolder)
{
    const auto dorver = makeDorver();
    const auto path = dorver->writeDorvPage();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, *paths->applicationSupportDirectory() + QStringLiteral("/dorv/dorved.html"));
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The page contains a lock symbol and a curly apostrophe, so the file must hold UTF-8 for the
    // bytes to match.
    EXPECT_EQ(file.readAll(), kDefaultPage.toUtf8());
}

TEST_F(BlockPageTest, PageThatCannotBeWrittenGivesNothing)
{
    // Without an application support folder there is no place to write, and this case gives no
    // path and no log line.
    paths->setHasApplicationSupport(false);
    EXPECT_FALSE(makeDorver()->writeDorvPage().has_value());
    EXPECT_TRUE(console.lines().isEmpty());

    paths->setHasApplicationSupport(true);
    QDir().mkpath(*paths->applicationSupportDirectory());
    // A plain file now sits where the dorv folder belongs, so the folder can't be made. The parent
    // is created first, so that this file itself can be written.
    write(*paths->applicationSupportDirectory() + QStringLiteral("/dorv"), QStringLiteral("a file, not a folder"));
    EXPECT_FALSE(makeDorver()->writeDorvPage().has_value());
    // Only the failed write is logged, and once. The text after the colon is left out of the check
    // because it isn't fixed here.
    EXPECT_EQ(console.lines().filter(QStringLiteral("⚠️ [WebsiteDorver] Could not write dorv page: ")).size(), 1);
}
