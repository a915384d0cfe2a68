/*
 * Finds the image that stands for a symbol name, in separate steps that a caller puts together. A
 * table written from asset to symbols is turned round once into a hash, which assetName()
 * searches; symbolImageName() covers a small second set of names. imageSource() makes a resource
 * path from either result, and reportMissingSymbol() is for a name that neither lookup knows. The
 * table, hash and lists are built on first use and only read afterwards; the set of reported names
 * does change, and has its own mutex.
 */
#include "Views/Kit/DorvIcon.h"

#include "Platform/Runtime/Console.h"

#include <QSet>
#include <QStringList>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// One image and the symbols it stands for. The pointers are kept without a copy, so they must
// point to string literals or other text that lives as long as the program.
struct AssetRow {
    const char *asset;
    std::vector<const char *> symbols;
};

// The single place where symbols are tied to assets; the hash and the asset list are both derived
// from it. An asset may have several rows: "hero-user" has one for "person.fill" and a later one
// for "person.wave.2". Row order matters in two ways: allAssets() lists assets by their first row,
// and a symbol written twice would get the asset of its last row.
const std::vector<AssetRow> &assetTable()
{
    static const std::vector<AssetRow> rows = {
        {"hero-chevron-left", {"chevron.left"}},
        {"hero-chevron-right", {"chevron.right"}},
        {"hero-x-mark", {"xmark"}},
        {"hero-x-circle", {"xmark.circle.fill"}},
        {"hero-check", {"checkmark"}},
        {"hero-check-circle", {"checkmark.circle.fill"}},
        {"hero-plus", {"plus"}},
        {"hero-plus-circle", {"plus.circle.fill"}},
        {"hero-minus-circle", {"minus.circle.fill"}},
        {"hero-magnifying-glass", {"magnifyingglass"}},
        {"hero-information-circle", {"info.circle", "info.circle.fill"}},
        {"hero-question-mark-circle", {"questionmark.circle", "questionmark.diamond.fill"}},
        {"hero-exclamation-triangle", {"exclamationmark.triangle.fill"}},
        {"hero-exclamation-circle", {"exclamationmark.circle.fill", "exclamationmark.bubble.fill", "exclamationmark.bubble"}},
        {"hero-clock", {"clock", "clock.fill", "clock.badge", "clock.badge.checkmark", "clock.badge.plus", "timer"}},
        {"hero-calendar", {"calendar"}},
        {"hero-calendar-days", {"calendar.badge.clock"}},
        {"hero-arrow-path-rounded-square", {"repeat"}},
        {"hero-play", {"play.fill", "play.rectangle.fill"}},
        {"hero-play-circle", {"play.circle.fill"}},
        {"hero-pause", {"pause.fill"}},
        {"hero-pause-circle", {"pause.circle.fill", "pause.circle"}},
        {"hero-stop", {"stop.fill", "stop.circle"}},
        {"hero-forward", {"forward.fill"}},
        {"hero-bolt", {"bolt.fill"}},
        {"hero-hand-raised", {"hand.raised.fill"}},
        {"hero-shield-check", {"shield.fill", "shield.checkered", "shield.lefthalf.filled", "lock.shield.fill"}},
        {"hero-lock-closed", {"lock.fill", "lock.circle.fill"}},
        {"hero-lock-open", {"lock.open", "lock.open.fill"}},
        {"hero-chart-bar", {"chart.bar.fill"}},
        {"hero-arrow-up", {"arrow.up"}},
        {"hero-arrow-up-circle", {"arrow.up.circle.fill"}},
        {"hero-arrow-top-right-on-square", {"arrow.up.right.square"}},
        {"hero-arrow-path", {"arrow.clockwise", "arrow.triangle.2.circlepath"}},
        {"hero-arrow-uturn-left", {"arrow.trianglehead.counterclockwise.rotate.90"}},
        {"hero-star", {"star.fill"}},
        {"hero-sparkles", {"sparkles", "wand.and.stars"}},
        {"hero-squares-2x2", {"app", "app.fill", "app.badge", "square.grid.2x2.fill"}},
        {"hero-check-badge", {"app.badge.checkmark"}},
        {"hero-globe-alt", {"globe", "safari", "safari.fill"}},
        {"hero-photo", {"photo", "photo.on.rectangle.angled", "photo.badge.plus"}},
        {"hero-paint-brush", {"paintbrush.fill", "paintbrush"}},
        {"hero-swatch", {"paintpalette.fill"}},
        {"hero-document-text", {"doc.text"}},
        {"hero-document-duplicate", {"doc.on.doc"}},
        {"hero-pencil", {"pencil", "textformat"}},
        {"hero-clipboard-document-list", {"pencil.and.list.clipboard", "doc.on.clipboard"}},
        {"hero-folder", {"folder.badge.gearshape", "folder.fill"}},
        {"hero-trash", {"trash", "trash.fill"}},
        {"hero-command-line", {"terminal.fill"}},
        {"hero-bug-ant", {"ant.fill"}},
        {"hero-user", {"person.fill"}},
        {"hero-user-circle", {"person.circle", "person.crop.circle.badge.exclamationmark", "person.crop.circle"}},
        {"hero-user-minus", {"person.fill.xmark"}},
        {"hero-face-smile", {"face.smiling"}},
        {"hero-bell", {"bell.fill", "bell", "bell.badge.fill"}},
        {"hero-bell-slash", {"bell.slash.fill"}},
        {"hero-chat-bubble-left-right", {"bubble.left.and.bubble.right"}},
        {"hero-chat-bubble-bottom-center-text", {"text.bubble"}},
        {"hero-cloud", {"icloud"}},
        {"hero-eye", {"eye", "eye.fill", "eyes"}},
        {"hero-eye-slash", {"eye.slash", "eye.slash.fill"}},
        {"hero-camera", {"camera.fill", "web.camera.fill"}},
        {"hero-video-camera", {"video.fill", "video.badge.checkmark"}},
        {"hero-moon", {"moon.fill"}},
        {"hero-speaker-wave", {"waveform", "waveform.circle.fill", "speaker.wave.3.fill", "speaker.wave.2.fill"}},
        {"hero-speaker-x-mark", {"waveform.slash"}},
        {"symbol-circle", {"circle"}},
        {"hero-microphone", {"waveform.badge.mic", "mic", "mic.fill"}},
        {"hero-cog-6-tooth", {"gear", "gearshape.fill", "gearshape"}},
        {"hero-cog-8-tooth", {"gearshape.2.fill"}},
        {"hero-home", {"house.fill"}},
        {"hero-computer-desktop", {"desktopcomputer", "gamecontroller.fill"}},
        {"hero-computer-desktop-slash", {"desktopcomputer.slash"}},
        {"hero-device-phone-mobile", {"iphone"}},
        {"hero-cursor-arrow-rays", {"rectangle.and.hand.point.up.left", "hand.tap.fill"}},
        {"hero-light-bulb", {"brain", "brain.head.profile"}},
        {"hero-academic-cap", {"graduationcap.fill"}},
        {"hero-book-open", {"book.fill"}},
        {"hero-briefcase", {"briefcase.fill"}},
        {"hero-fire", {"dumbbell.fill"}},
        {"hero-sun", {"leaf.fill"}},
        {"symbol-circle-lefthalf-filled", {"circle.lefthalf.filled"}},
        {"symbol-equal", {"equal"}},
        {"hero-user", {"person.wave.2", "person.wave.2.fill", "waveform.and.person.filled"}},
        {"hero-user-circle", {"person.crop.circle.badge.questionmark"}},
        {"hero-exclamation-circle", {"waveform.badge.exclamationmark"}},
        {"hero-speaker-wave", {"speaker.wave.2"}},
        {"hero-arrow-uturn-left", {"arrow.counterclockwise"}},
        {"hero-check-circle", {"checkmark.circle"}},
        {"hero-arrow-down-circle", {"arrow.down.circle"}},
        {"glyph-cpu", {"cpu"}},
        {"glyph-theatermasks", {"theatermasks"}},
        {"glyph-triangle", {"triangle"}},
        {"glyph-theatermasks", {"theatermasks.fill"}},
        {"hero-fire", {"flame.fill"}},
        {"glyph-hare", {"hare.fill"}},
        {"glyph-tv", {"tv.fill"}},
        {"glyph-balloon", {"balloon.fill"}},
        {"glyph-antenna", {"antenna.radiowaves.left.and.right"}},
        {"glyph-radio", {"radio.fill"}},
        {"glyph-drop", {"drop.fill"}},
        {"glyph-mountain", {"mountain.2.fill"}},
        {"glyph-sliders", {"slider.horizontal.3"}},
    };
    return rows;
}

} // namespace

// Turns the table round: the row {"hero-pencil", {"pencil", "textformat"}} becomes two entries,
// "pencil" and "textformat", both leading to "hero-pencil". The returned reference stays valid
// until the program ends.
const QHash<QString, QString> &DorvIcon::assetNames()
{
    // The initializer of a local static runs once, even when several threads ask first at the same
    // time, so reading the hash needs no lock.
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> map;
        for (const AssetRow &row : assetTable())
            for (const char *symbol : row.symbols)
                map.insert(QString::fromLatin1(symbol), QString::fromLatin1(row.asset));
        return map;
    }();
    return names;
}

// Matches the whole name, case included: "xmark" gives "hero-x-mark", while "Xmark" gives nothing.
// An empty optional isn't an error yet, as symbolImageName() may still know the name.
std::optional<QString> DorvIcon::assetName(const QString &symbolName)
{
    const auto &names = assetNames();
    const auto found = names.constFind(symbolName);
    if (found == names.cend())
        return std::nullopt;
    return *found;
}

// Keeps the place of an asset's first row: "hero-fire" stands where "dumbbell.fill" is, and its
// later row for "flame.fill" adds nothing.
const QStringList &DorvIcon::allAssets()
{
    static const QStringList assets = [] {
        QStringList list;
        // An asset may stand in more than one row of the table: listed once.
        for (const AssetRow &row : assetTable()) {
            const QString asset = QString::fromLatin1(row.asset);
            // A linear search for each row, which is fine because the list is built once; a QSet
            // alone would lose the table's order.
            if (!list.contains(asset))
                list.append(asset);
        }
        return list;
    }();
    return assets;
}

// Builds an image name, without looking whether the image exists: "keyboard" gives
// "symbol-keyboard". A name added to the set therefore needs an image file called "symbol-" plus
// that exact name, dots included, as in "symbol-record.circle".
std::optional<QString> DorvIcon::symbolImageName(const QString &symbolName)
{
    // "circle" is in the asset table too, with the asset "symbol-circle". That is also the name
    // built here, so both lookups lead to the same image and have to be changed together.
    static const QSet<QString> own = {QStringLiteral("accessibility"), QStringLiteral("keyboard"),
                                      QStringLiteral("applelogo"), QStringLiteral("hourglass"),
                                      QStringLiteral("hifispeaker.and.homepod"), QStringLiteral("record.circle"),
                                      QStringLiteral("record.circle.fill"), QStringLiteral("circle"),
                                      QStringLiteral("square.and.arrow.down")};
    // Another name of one of the own glyphs.
    if (symbolName == QLatin1String("apple.logo"))
        return QStringLiteral("symbol-applelogo");
    // The alias above is handled first because "apple.logo" isn't in the set and would end here
    // with no image.
    if (!own.contains(symbolName))
        return std::nullopt;
    return QStringLiteral("symbol-") + symbolName;
}

// Takes the bare name from assetName() or symbolImageName(): "hero-bolt" gives
// ":/qt/qml/Dorv/Icons/hero-bolt.svg". This is Qt's resource path for files, not a "qrc:" URL;
// IconImage::setSource() takes both forms. A name without a file still gives a path.
QString DorvIcon::imageSource(const QString &imageName)
{
    return QStringLiteral(":/qt/qml/Dorv/Icons/") + imageName + QStringLiteral(".svg");
}

// Doesn't check whether the symbol has an image: call it after both lookups came back empty, or a
// drawable name is logged as missing. The names are remembered until the program ends, so an icon
// that is drawn again and again logs one line.
bool DorvIcon::reportMissingSymbol(const QString &symbolName)
{
    static std::mutex mutex;
    static QSet<QString> reported;
    {
        // The test and the insert share one lock, so of two threads that report the same name only
        // one goes on to log. The block ends before consoleLog(), so writing the line doesn't hold
        // up other threads.
        std::lock_guard lock(mutex);
        if (reported.contains(symbolName))
            return false;
        reported.insert(symbolName);
    }
    consoleLog(QStringLiteral("[DorvIcon] No image for symbol ") + symbolName);
    return true;
}
