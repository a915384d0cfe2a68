/*
 * Draws the break screen with QPainter on layer surfaces and turns keys and clicks there into
 * skips and screen locks. show() builds the model once, copies its texts into m_shown and hands
 * the surfaces callbacks for painting, keys and clicks. Model signals and a one-second timer run
 * refresh(), which replaces m_shown and asks for a repaint when a text differs. Painting and click
 * handling both read m_shown and both go through BreakPanelPainter::layout(), so buttons are hit
 * where they are drawn. m_up tells whether the overlay is up and gates refresh(), tearDown() and
 * panelCount().
 */
#include "Views/DorvScreen/LayerShellBreakOverlay.h"

#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Platform/Desktop/LayerShellOverlay.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Session/DesktopSession.h"
#include "Views/DorvScreen/DorvScreenOverlayModel.h"
#include "Views/Kit/DorvIcon.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace {

QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}

// Sizes are set in pixels, not points, so the text keeps its proportion to the fixed pixel offsets
// used below. Without a family the font stays on the application's default one.
QFont pixelFont(int pixels, QFont::Weight weight, const QString &family = {})
{
    QFont font;
    if (!family.isEmpty())
        font.setFamily(family);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// This and the font functions below build their font on the first call, not at program start,
// because the default family is known only once the application object exists. Measuring and
// painting must use the same one, or the text no longer fits its computed box.
const QFont &clockFont()
{
    static const QFont font = pixelFont(18, QFont::Medium);
    return font;
}
const QFont &titleFont()
{
    static const QFont font = pixelFont(64, QFont::Bold);
    return font;
}
const QFont &messageFont()
{
    static const QFont font = pixelFont(22, QFont::Normal);
    return font;
}
// A monospaced family gives the digits one width, so the countdown does not shift sideways as the
// seconds change.
const QFont &digitsFont()
{
    static const QFont font = pixelFont(80, QFont::Medium, QStringLiteral("DejaVu Sans Mono"));
    return font;
}
const QFont &colonFont()
{
    static const QFont font = pixelFont(80, QFont::Medium);
    return font;
}
const QFont &buttonFont()
{
    static const QFont font = pixelFont(16, QFont::DemiBold);
    return font;
}
const QFont &hintFont()
{
    static const QFont font = pixelFont(14, QFont::Normal);
    return font;
}

const QString skipText = QStringLiteral("Skip");
const QString lockText = QStringLiteral("Lock Screen");
const QString hintText = QStringLiteral("Press Esc twice to skip");
constexpr qreal iconSize = 15;

// The column of title, message, rule and countdown, centred on the panel.
struct CentreBlock {
    qreal top = 0;
    qreal titleHeight = 0;
    qreal messageHeight = 0;
    qreal ruleHeight = 41;
    qreal countdownHeight = 0;
};

// The width must equal the one paint() wraps the message in, or the text breaks into other lines
// than were measured. The height of 1e6 leaves room for any realistic number of lines, and the
// width stays at least 1 on a panel of 120 pixels or less.
QRectF messageBounds(const QSize &size, const QString &message)
{
    const qreal width = std::max<qreal>(1, size.width() - 120);
    return QFontMetricsF(messageFont())
        .boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, message);
}

CentreBlock centreBlock(const QSize &size, const BreakPanelTexts &texts)
{
    CentreBlock block;
    block.titleHeight = QFontMetricsF(titleFont()).height();
    block.messageHeight = messageBounds(size, texts.message).height();
    // Digits and colon may come from different families, so the taller one sets the height.
    block.countdownHeight = std::max(QFontMetricsF(digitsFont()).height(), QFontMetricsF(colonFont()).height());
    // Four parts have three gaps of 24 between them. With heights of 75, 26, 41 and 94 the block
    // is 236 + 72 = 308 high, and on a panel 1080 high it starts at (1080 - 308) / 2 = 386.
    // paint() must step down by the same gaps to stay centred.
    const qreal height = block.titleHeight + block.messageHeight + block.ruleHeight + block.countdownHeight + 3 * 24;
    block.top = (size.height() - height) / 2;
    return block;
}

// The label is icon, gap of 8 and text, with 28 of padding left and right and 14 above and below.
// A text 40 wide and 19 high gives 15 + 8 + 40 + 56 = 119 by 19 + 28 = 47.
QSizeF buttonSize(const QString &text)
{
    const QFontMetricsF metrics(buttonFont());
    const qreal labelWidth = iconSize + 8 + metrics.horizontalAdvance(text);
    const qreal labelHeight = std::max(iconSize, metrics.height());
    return {labelWidth + 56, labelHeight + 28};
}

// An unknown symbol or an unreadable SVG draws nothing; the button keeps its size and its text
// stays in place.
void paintIcon(QPainter &painter, const QString &symbol, const QRectF &frame)
{
    const auto asset = DorvIcon::assetName(symbol);
    if (!asset)
        return;
    QSvgRenderer renderer(DorvIcon::imageSource(*asset));
    if (!renderer.isValid())
        return;
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rendered at the device's real resolution so the icon stays sharp: a frame of 15 at pixel
    // ratio 2 and no further scaling gives a 30 by 30 image, drawn back into the 15 by 15 frame.
    QImage image((frame.size() * scale * painter.transform().m11()).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter icon(&image);
        renderer.render(&icon);
        // SourceIn keeps the alpha of the rendered icon and takes the colour of the fill, which
        // turns an icon of any colour white.
        icon.setCompositionMode(QPainter::CompositionMode_SourceIn);
        icon.fillRect(image.rect(), Qt::white);
    }
    painter.drawImage(frame, image);
}

void paintButton(QPainter &painter, const QRectF &frame, const QString &symbol, const QString &text)
{
    const qreal radius = frame.height() / 2;
    painter.setPen(QPen(white(0.30), 1));
    painter.setBrush(white(0.20));
    // A pen 1 wide is centred on the outline, so the inset of half a pixel keeps the whole border
    // inside the frame. Half the height as radius makes the ends round.
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    const QFontMetricsF metrics(buttonFont());
    // Same sum as in buttonSize(); the two must change together, or the label no longer sits
    // centred within its padding.
    const qreal labelWidth = iconSize + 8 + metrics.horizontalAdvance(text);
    const qreal left = frame.center().x() - labelWidth / 2;
    paintIcon(painter, symbol, QRectF(left, frame.center().y() - iconSize / 2, iconSize, iconSize));
    painter.setFont(buttonFont());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(left + iconSize + 8, frame.top(), labelWidth - iconSize - 8, frame.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
}

} // namespace

// Depends on nothing but the panel size and allowSkip, so paint() and clicked() get equal
// rectangles from equal input. Without Skip, Lock Screen moves to the middle and down to where the
// hint would be.
BreakPanelPainter::Layout BreakPanelPainter::layout(const QSize &size, const BreakPanelTexts &texts)
{
    // Bottom block, 80 from the bottom: the buttons' row over the Esc hint.
    qreal bottom = size.height() - 80;
    // With a panel 1080 high and a hint 17 high, the buttons end at 1000 - 33 = 967 and the hint
    // starts at 983, leaving 16 between them.
    if (texts.allowSkip)
        bottom -= QFontMetricsF(hintFont()).height() + 16;
    const QSizeF lock = buttonSize(lockText);
    Layout result;
    if (texts.allowSkip) {
        const QSizeF skip = buttonSize(skipText);
        const qreal rowWidth = skip.width() + 16 + lock.width();
        const qreal left = (size.width() - rowWidth) / 2;
        const qreal height = std::max(skip.height(), lock.height());
        // The row is bottom-aligned and each button is centred in the height of the taller one.
        // Widths of 119 and 180 on a panel 1920 wide make a row of 315, with Skip at 802.5 and
        // Lock Screen at 937.5.
        result.skip = QRectF(QPointF(left, bottom - height + (height - skip.height()) / 2), skip);
        result.lock = QRectF(QPointF(left + skip.width() + 16, bottom - height + (height - lock.height()) / 2), lock);
    } else {
        result.lock = QRectF(QPointF((size.width() - lock.width()) / 2, bottom - lock.height()), lock);
    }
    return result;
}

void BreakPanelPainter::paint(QPainter &painter, const QSize &size, const BreakPanelTexts &texts)
{
    const QRectF whole(QPointF(0, 0), QSizeF(size));
    // Painting order matters from here on: the translucent layers stack, and the texts and buttons
    // go on top of them.
    painter.fillRect(whole, QColor::fromRgbF(0, 0, 0, 0.85f));
    QLinearGradient shade(0, 0, 0, size.height());
    shade.setColorAt(0.0, white(0.08));
    shade.setColorAt(0.5, Qt::transparent);
    shade.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0.30f));
    painter.fillRect(whole, shade);
    QLinearGradient glow(0, 0, 0, 300);
    glow.setColorAt(0.0, white(0.05));
    glow.setColorAt(1.0, Qt::transparent);
    painter.fillRect(QRectF(0, 0, size.width(), 300), glow);

    painter.setFont(clockFont());
    painter.setPen(white(0.70));
    painter.drawText(QRectF(0, 60, size.width(), QFontMetricsF(clockFont()).height()), Qt::AlignHCenter | Qt::AlignTop,
                     texts.clock);

    const CentreBlock block = centreBlock(size, texts);
    qreal y = block.top;
    painter.setFont(titleFont());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, y, size.width(), block.titleHeight), Qt::AlignHCenter | Qt::AlignTop, texts.title);
    y += block.titleHeight + 24;
    painter.setFont(messageFont());
    painter.setPen(white(0.75));
    painter.drawText(QRectF(60, y, std::max(1, size.width() - 120), block.messageHeight),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, texts.message);
    y += block.messageHeight + 24;
    // The line is 1 high with 20 above and 20 below, which makes up the ruleHeight of 41.
    painter.fillRect(QRectF((size.width() - 200) / 2.0, y + 20, 200, 1), white(0.20));
    y += block.ruleHeight + 24;

    const QFontMetricsF digits(digitsFont());
    const QFontMetricsF colon(colonFont());
    const qreal minutesWidth = digits.horizontalAdvance(texts.minutes);
    const qreal secondsWidth = digits.horizontalAdvance(texts.seconds);
    const qreal colonWidth = colon.horizontalAdvance(QStringLiteral(":"));
    // Minutes, colon and seconds are centred as one group. Widths of 96, 22 and 96 with two gaps
    // of 4 make 222, so on 1920 pixels the minutes start at 849, the colon at 949 and the seconds
    // at 975.
    qreal x = (size.width() - (minutesWidth + 4 + colonWidth + 4 + secondsWidth)) / 2;
    painter.setFont(digitsFont());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(x, y, minutesWidth, digits.height()), Qt::AlignLeft | Qt::AlignTop, texts.minutes);
    x += minutesWidth + 4;
    painter.setFont(colonFont());
    painter.setPen(white(0.70));
    painter.drawText(QRectF(x, y - 5, colonWidth, colon.height()), Qt::AlignLeft | Qt::AlignTop, QStringLiteral(":"));
    x += colonWidth + 4;
    painter.setFont(digitsFont());
    painter.setPen(white(0.90));
    painter.drawText(QRectF(x, y, secondsWidth, digits.height()), Qt::AlignLeft | Qt::AlignTop, texts.seconds);

    const Layout buttons = layout(size, texts);
    if (buttons.skip)
        paintButton(painter, *buttons.skip, QStringLiteral("forward.fill"), skipText);
    paintButton(painter, buttons.lock, QStringLiteral("lock.fill"), lockText);
    if (texts.allowSkip) {
        const qreal hintHeight = QFontMetricsF(hintFont()).height();
        painter.setFont(hintFont());
        painter.setPen(white(0.40));
        // The hint's lower edge lies 80 above the bottom, the same margin layout() starts from.
        painter.drawText(QRectF(0, size.height() - 80 - hintHeight, size.width(), hintHeight),
                         Qt::AlignHCenter | Qt::AlignTop, hintText);
    }
}

// The clock is kept by reference and has to outlive the overlay. The timer is a member, so its
// callback cannot run after this object is gone.
LayerShellBreakOverlay::LayerShellBreakOverlay(DorvScreenManager &manager, const Clock &clock,
                                               std::shared_ptr<LayerShellOverlay> surfaces)
    : m_manager(&manager), m_clock(clock), m_surfaces(std::move(surfaces))
{
    // The clock's minute turns over on its own: looked at every second, as the panels do.
    m_refresh.setInterval(1000);
    QObject::connect(&m_refresh, &QTimer::timeout, [this] { refresh(); });
}

// The surfaces are shared and were given callbacks that capture this object, so they are hidden
// before its members go.
LayerShellBreakOverlay::~LayerShellBreakOverlay()
{
    tearDown();
}

BreakPanelTexts LayerShellBreakOverlay::texts() const
{
    BreakPanelTexts texts;
    // Before the first show() there is no model, and the default texts come back: empty strings
    // with allowSkip true.
    if (!m_model)
        return texts;
    texts.title = m_model->title();
    texts.message = DorvScreenOverlayModel::message();
    texts.minutes = m_model->minutesText();
    texts.seconds = m_model->secondsText();
    texts.clock = m_model->clockText();
    texts.allowSkip = m_model->allowSkip();
    return texts;
}

void LayerShellBreakOverlay::show()
{
    // A second show() starts from a hidden state. If the manager has been destroyed meanwhile, the
    // overlay stays down.
    tearDown();
    if (!m_manager)
        return;
    // The model outlives tearDown(), so a later show() reuses it and does not connect the signals
    // a second time. The model is also the context of both connections, which therefore end with
    // it.
    if (!m_model) {
        m_model = std::make_unique<DorvScreenOverlayModel>(*m_manager, m_clock);
        QObject::connect(m_manager.data(), &DorvScreenManager::remainingBreakSecondsChanged, m_model.get(),
                         [this] { refresh(); });
        QObject::connect(m_model.get(), &DorvScreenOverlayModel::settingsChanged, m_model.get(), [this] { refresh(); });
    }
    // Taken before the surfaces are shown, because the paint callback reads m_shown and not the
    // model.
    m_shown = texts();
    LayerShellOverlay::Input input;
    input.keyPressed = [this](int key) {
        if (m_model)
            m_model->keyPressed(key);
    };
    input.clicked = [this](const QPointF &position, const QSize &size) { clicked(position, size); };
    // Set before the call, so a refresh() arriving while the surfaces come up is not dropped. A
    // failed show is just logged: m_up stays true and a later tearDown() still calls hide().
    m_up = true;
    if (!m_surfaces->show(
            [this](QPainter &painter, const QSize &size) { BreakPanelPainter::paint(painter, size, m_shown); },
            std::move(input)))
        consoleLog(QStringLiteral("⚠️ [DorvScreen] The compositor put up no break surfaces"));
    m_refresh.start();
}

void LayerShellBreakOverlay::refresh()
{
    if (!m_up)
        return;
    BreakPanelTexts now = texts();
    if (now == m_shown)
        return;
    // The snapshot must be replaced before repaint(), or the old texts could be painted once more.
    m_shown = std::move(now);
    m_surfaces->repaint();
}

void LayerShellBreakOverlay::clicked(const QPointF &position, const QSize &size)
{
    if (!m_model)
        return;
    // Uses the texts given to painting, not fresh ones from the model: a change of allowSkip moves
    // Lock Screen, and a click belongs to the buttons on the screen.
    const BreakPanelPainter::Layout buttons = BreakPanelPainter::layout(size, m_shown);
    if (buttons.skip && buttons.skip->contains(position))
        m_model->skip();
    else if (buttons.lock.contains(position))
        m_model->lockScreen();
}

// Can be called repeatedly; when the overlay is down it merely stops the timer. m_up is cleared
// before hide(), so a refresh() or tearDown() arriving from within that call returns early.
void LayerShellBreakOverlay::tearDown()
{
    m_refresh.stop();
    if (!m_up)
        return;
    m_up = false;
    m_surfaces->hide();
}

bool LayerShellBreakOverlay::coversSession(const SessionDescription &session)
{
    return session.kind == SessionDescription::Kind::wayland && session.offers(WaylandProtocol::layerShell);
}

int LayerShellBreakOverlay::panelCount() const
{
    return m_up ? m_surfaces->surfaceCount() : 0;
}
