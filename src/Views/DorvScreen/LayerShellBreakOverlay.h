#pragma once

#include "Core/Managers/DorvScreen/BreakOverlay.h"

#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class Clock;
class DorvScreenManager;
class DorvScreenOverlayModel;
class LayerShellOverlay;
class QPainter;
struct SessionDescription;

// What one break panel shows, as its texts read at one moment.
struct BreakPanelTexts {
    QString title;
    QString message;
    QString minutes;
    QString seconds;
    QString clock;
    bool allowSkip = true;

    bool operator==(const BreakPanelTexts &) const = default;
};

// The break panel drawn without Qt Quick, in the panel view's layout, colours and fonts: the
// darkened screen, the clock, the title, the message, the countdown, Skip (when allowed), Lock
// Screen and the Esc hint.
struct BreakPanelPainter {
    struct Layout {
        std::optional<QRectF> skip;
        QRectF lock;
    };
    static Layout layout(const QSize &size, const BreakPanelTexts &texts);
    static void paint(QPainter &painter, const QSize &size, const BreakPanelTexts &texts);
};

// The break overlay where the compositor offers layer surfaces: one surface per output, above
// full-screen windows, holding the keyboard. Esc counts towards a skip as on the panels; Skip and
// Lock Screen act on a click. The surfaces are painted again only when a text they show changes.
class LayerShellBreakOverlay final : public BreakOverlay {
public:
    LayerShellBreakOverlay(DorvScreenManager &manager, const Clock &clock, std::shared_ptr<LayerShellOverlay> surfaces);
    ~LayerShellBreakOverlay() override;

    void show() override;
    void tearDown() override;
    int panelCount() const override;

    BreakPanelTexts texts() const;
    // Whether the break overlay of this session is this one: a Wayland compositor offering layer
    // surfaces, where the panels would only cover what XWayland shows.
    static bool coversSession(const SessionDescription &session);

private:
    void refresh();
    void clicked(const QPointF &position, const QSize &size);

    QPointer<DorvScreenManager> m_manager;
    const Clock &m_clock;
    std::shared_ptr<LayerShellOverlay> m_surfaces;
    std::unique_ptr<DorvScreenOverlayModel> m_model;
    QTimer m_refresh;
    BreakPanelTexts m_shown;
    bool m_up = false;
};
