// The block page: a local file that blocked tabs are sent to.
#include "Core/Managers/Enforcement/WebsiteDorver.h"

#include "Core/Managers/Enforcement/DorvPageMedia.h"

#include "Core/Managers/Enforcement/WebsiteDorverInternal.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/PrivateFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

namespace {

// Values stand here as @NAME@; without media, MEDIA_STYLE leaves an empty line.
const char *const kPage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Dorved by dorv</title>
<style>
  :root { color-scheme: @SCHEME@; }
  html, body { height: 100%; margin: 0; }
  body {
    display: flex; align-items: center; justify-content: center;
    background: @BACKGROUND@; color: @TEXT@;
    font-family: -apple-system, BlinkMacSystemFont, "SF Pro Text", system-ui, sans-serif;
    -webkit-font-smoothing: antialiased;
  }
@MEDIA_STYLE@
  .card { text-align: center; padding: 40px; max-width: 460px; }
  .glyph { width: 96px; height: 96px; margin: 0 auto 20px; display: block; }
  .glyph-fallback {
    width: 84px; height: 84px; margin: 0 auto 28px;
    display: flex; align-items: center; justify-content: center;
    border-radius: 22px; background: rgba(128, 128, 128, 0.18); font-size: 40px;
  }
  h1 { font-size: 26px; font-weight: 600; margin: 0 0 12px; letter-spacing: -0.02em; }
  p { font-size: 16px; line-height: 1.55; margin: 0; opacity: 0.72; }
  .brand {
    margin-top: 34px; font-size: 13px; font-weight: 600;
    letter-spacing: 0.14em; text-transform: uppercase; opacity: 0.45;
  }
</style>
</head>
<body>
  @MEDIA@
  <div class="card">
    @GLYPH@
    <h1>@TITLE@</h1>
    <p>@MESSAGE@</p>
    <div class="brand">dorv</div>
  </div>
</body>
</html>)HTML";

// Stored media with one of these extensions (lower-cased) plays as a video.

QString htmlEscaped(const QString &text)
{
    QString escaped = text;
    // The ampersand goes first: replaced later, it would also hit the entities made by the other
    // steps, and "<" would end up as "&amp;lt;". Single quotes stay as they are, so the result
    // suits element text and double-quoted attributes only.
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
    return escaped;
}

// The program's icon as Base64 PNG text, made once per process; empty without an icon.
const QString &dorvPageAppIconBase64()
{
    // The lambda runs on the first call and its result is kept, an empty one included, so a window
    // icon set after that call does not reach the page.
    static const QString base64 = [] {
        // Without a QGuiApplication there is no window icon to ask for; the empty text makes the
        // page fall back to its lock glyph.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return QString();
        const QIcon icon = QGuiApplication::windowIcon();
        if (icon.isNull())
            return QString();
        // Twice the 96 CSS pixels of the .glyph box in each direction, which keeps the icon sharp
        // on high-density screens.
        QImage bitmap(192, 192, QImage::Format_ARGB32_Premultiplied);
        if (bitmap.isNull())
            return QString();
        // A new QImage holds uninitialised pixels, which would show through wherever the icon is
        // transparent.
        bitmap.fill(Qt::transparent);
        {
            // The inner block ends the painter before the bitmap is encoded below, so that all
            // drawing is finished by then.
            QPainter painter(&bitmap);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            icon.paint(&painter, QRect(0, 0, 192, 192));
        }
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !bitmap.save(&buffer, "PNG") || png.isEmpty())
            return QString();
        return QString::fromLatin1(png.toBase64());
    }();
    return base64;
}

} // namespace

// The result goes into the page's stylesheet without escaping, so only fixed literals are returned
// and the stored name never is. Case does not matter: "White" gives #FFFFFF. Any other name, the
// empty one included, gets the last colour.
QString WebsiteDorver::dorvPageColorHex(const QString &colorName)
{
    const QString name = colorName.toLower();
    if (name == QLatin1String("secondary"))
        return QStringLiteral("#D75E32");
    if (name == QLatin1String("white"))
        return QStringLiteral("#FFFFFF");
    if (name == QLatin1String("black"))
        return QStringLiteral("#0C0A08");
    return QStringLiteral("#EF6C3B");
}

// Reads the look and the media name anew on each call and renders them into kPage. Both providers
// are optional: an unset one counts the same as one that returns nothing.
QString WebsiteDorver::buildDorvPageHTML() const
{
    const DorvPageLook look = (m_services.dorvPageLook ? m_services.dorvPageLook() : std::nullopt)
                                  .value_or(DorvPageLook{QStringLiteral("This site is dorved"),
                                                         QStringLiteral("You’re in a focus session. This site will be "
                                                                        "available again once your session ends."),
                                                         QStringLiteral("black"), QStringLiteral("white")});
    const QString background = dorvPageColorHex(look.backgroundColor);
    const QString textColor = dorvPageColorHex(look.textColor);
    // Only a background named "white" counts as light; every other name, unknown ones included,
    // gets the dark scheme.
    const QString scheme =
        look.backgroundColor.toLower() == QLatin1String("white") ? QStringLiteral("light") : QStringLiteral("dark");

    QString glyph;
    if (const QString &icon = dorvPageAppIconBase64(); !icon.isEmpty())
        glyph =
            QStringLiteral("<img class=\"glyph\" src=\"data:image/png;base64,") + icon + QStringLiteral("\" alt=\"\">");
    else
        glyph = QStringLiteral("<div class=\"glyph-fallback\">🔒</div>");

    QString media;
    QString mediaStyle;
    const std::optional<QString> mediaName = m_services.dorvPageMedia ? m_services.dorvPageMedia() : std::nullopt;
    if (mediaName && !mediaName->isEmpty()) {
        // The name is a file name in the page's folder: a relative address, percent-encoded.
        const QString source = htmlEscaped(QString::fromLatin1(QUrl::toPercentEncoding(*mediaName)));
        // The text after the last dot decides between video and image: "clip.final.MP4" gives
        // "mp4". A name without a dot gives an empty extension.
        const qsizetype dot = mediaName->lastIndexOf(QLatin1Char('.'));
        const QString extension = dot < 0 ? QString() : mediaName->mid(dot + 1).toLower();
        if (dorvPageVideoExtensions().contains(extension))
            media = QStringLiteral("<video class=\"media\" src=\"") + source +
                    QStringLiteral("\" autoplay muted loop playsinline></video><div class=\"scrim\"></div>");
        else
            media = QStringLiteral("<img class=\"media\" src=\"") + source +
                    QStringLiteral("\" alt=\"\"><div class=\"scrim\"></div>");
        // The card must be positioned too: the fixed scrim would otherwise be painted over its
        // text. As a positioned element later in the document, the card lands on top.
        mediaStyle =
            QStringLiteral("  .media { position: fixed; inset: 0; width: 100%; height: 100%; object-fit: cover; }\n"
                           "  .scrim { position: fixed; inset: 0; background: rgba(0, 0, 0, 0.45); }\n"
                           "  .card { position: relative; }");
        // Media takes the place of the glyph, so the card then shows only its texts.
        glyph.clear();
    }

    // Title and message are stored text and are escaped here; the other values are markup or
    // colours built above and must go in as they are. Since filling is a single pass, a title that
    // contains "@MESSAGE@" keeps those characters.
    return filledTemplate(kPage, {
                                     {QStringLiteral("SCHEME"), scheme},
                                     {QStringLiteral("BACKGROUND"), background},
                                     {QStringLiteral("TEXT"), textColor},
                                     {QStringLiteral("MEDIA_STYLE"), mediaStyle},
                                     {QStringLiteral("MEDIA"), media},
                                     {QStringLiteral("GLYPH"), glyph},
                                     {QStringLiteral("TITLE"), htmlEscaped(look.title)},
                                     {QStringLiteral("MESSAGE"), htmlEscaped(look.message)},
                                 });
}

// Renders the page again on every call, so a changed look or media shows up with the next write.
// Returns the page's path, or nothing when there is no support folder or the write fails.
std::optional<QString> WebsiteDorver::writeDorvPage()
{
    const auto support = m_services.paths ? m_services.paths->applicationSupportDirectory() : std::nullopt;
    if (!support)
        return std::nullopt;
    const QString folder = *support + QStringLiteral("/dorv");
    const QString path = folder + QStringLiteral("/dorved.html");
    QString error;
    if (!PrivateFiles::makeFolder(folder)) {
        error = QStringLiteral("cannot create the folder ") + folder;
    } else {
        // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
        // leaves an earlier page whole.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            // The write's result needs no check of its own, because commit returns false after a
            // failed write.
            file.write(buildDorvPageHTML().toUtf8());
            if (file.commit())
                return path;
        }
        // Reached when either the open or the commit failed; the file's error text covers both.
        error = file.errorString();
    }
    consoleLog(QStringLiteral("⚠️ [WebsiteDorver] Could not write dorv page: ") + error);
    return std::nullopt;
}
