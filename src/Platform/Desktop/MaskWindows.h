#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// One mask panel: a frameless window over another application's window that hides it and takes
// the clicks meant for it, without taking focus. Frames have their origin at the bottom left of
// the primary screen (y grows upwards), as the masking code computes them. Main thread only.
class MaskPanel {
public:
    virtual ~MaskPanel() = default;
    virtual QRectF frame() const = 0;
    // Moves the panel without redrawing its content.
    virtual void setFrame(const QRectF &frame) = 0;
    // Restacks the panel directly above the window with that window-list number, on the normal
    // level (never always-on-top).
    virtual void orderAbove(quint32 windowNumber) = 0;
    // Takes the panel off the screen and drops its content; the panel is not used again.
    virtual void close() = 0;
};

// A full-screen cover over one screen: always on top, transparent to input.
class CoverWindow {
public:
    virtual ~CoverWindow() = default;
    virtual double alpha() const = 0;
    // 0 hides the cover, 1 shows it.
    virtual void setAlpha(double alpha) = 0;
    virtual void orderFront() = 0;
    virtual void close() = 0;
};

// The mask and cover windows of screen-share masking.
class MaskWindows {
public:
    virtual ~MaskWindows() = default;
    // A mask at the frame showing the covered look and an Undorv button that calls `onUndorv`;
    // null when no window can be made.
    virtual std::unique_ptr<MaskPanel> createMask(const QRectF &frame, const QString &overlayKey,
                                                  std::function<void()> onUndorv) = 0;
    // A cover over the screen's frame (bottom-left origin), without an Undorv button.
    virtual std::unique_ptr<CoverWindow> createCover(const QRectF &screenFrame, double alpha) = 0;
    // The screens' frames, the primary one first; empty without a display.
    virtual QList<QRectF> screenFrames() const = 0;
    // Fades every display to solid grey and holds it for at most five seconds; false when the
    // system offers no such fade.
    virtual bool beginDisplayFade() { return false; }
    virtual void endDisplayFade() {}
};

// Masks and covers the test inspects: every panel and cover made, with its frame, stacking and
// whether it is still shown.
class SimulatedMaskWindows final : public MaskWindows {
public:
    struct Mask {
        QString overlayKey;
        QRectF frame;
        int frameChanges = 0;
        std::optional<quint32> above;
        int orderAboveCount = 0;
        bool open = true;
        std::function<void()> onUndorv;
    };
    struct Cover {
        QRectF frame;
        double alpha = 0;
        int orderFrontCount = 0;
        bool open = true;
    };

    std::unique_ptr<MaskPanel> createMask(const QRectF &frame, const QString &overlayKey,
                                          std::function<void()> onUndorv) override;
    std::unique_ptr<CoverWindow> createCover(const QRectF &screenFrame, double alpha) override;
    QList<QRectF> screenFrames() const override;
    bool beginDisplayFade() override;
    void endDisplayFade() override;

    void setScreenFrames(QList<QRectF> frames);
    void setFadeAvailable(bool available);
    // Every mask made, in creation order.
    std::vector<Mask> masks() const;
    // The open masks' keys, sorted.
    QStringList openMaskKeys() const;
    // The open mask of that key.
    std::optional<Mask> openMask(const QString &overlayKey) const;
    std::vector<Cover> covers() const;
    int openCoverCount() const;
    // Open covers at alpha 1.
    int visibleCoverCount() const;
    bool isFaded() const;
    int fadeCount() const;
    // Presses the Undorv button of the open mask of that key.
    bool pressUndorv(const QString &overlayKey);

private:
    class Panel;
    class CoverImpl;
    mutable std::recursive_mutex m_mutex;
    std::vector<std::shared_ptr<Mask>> m_masks;
    std::vector<std::shared_ptr<Cover>> m_covers;
    QList<QRectF> m_screens{QRectF(0, 0, 1440, 900)};
    bool m_fadeAvailable = true;
    bool m_faded = false;
    int m_fades = 0;
};
