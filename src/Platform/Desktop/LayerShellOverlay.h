#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class QPainter;

// Surfaces over the whole of every output, above every window (full-screen ones included), that
// hold the keyboard while they are up: the overlay layer of a compositor offering layer surfaces
// (zwlr_layer_shell_v1). The caller paints the content. Main thread only.
class LayerShellOverlay {
public:
    // Paints one surface of this size (logical pixels) on a transparent image.
    using Painter = std::function<void(QPainter &painter, const QSize &size)>;
    struct Input {
        // A key pressed while the surfaces hold the keyboard, as a Qt key (Qt::Key_unknown where
        // there is none).
        std::function<void(int key)> keyPressed;
        // The primary button released over a surface of this size, at this point of it.
        std::function<void(const QPointF &position, const QSize &size)> clicked;
    };

    virtual ~LayerShellOverlay() = default;
    // Replaces any surfaces by one on every output, and on each output added while they are up;
    // false, with nothing shown, when there is no compositor offering layer surfaces.
    virtual bool show(Painter painter, Input input) = 0;
    // Paints every surface again.
    virtual void repaint() = 0;
    // Removes every surface and gives the keyboard back.
    virtual void hide() = 0;
    // Outputs covered now.
    virtual int surfaceCount() const = 0;
    virtual bool holdsKeyboard() const = 0;
};

// Outputs the test sets; each surface is painted into an image the test reads.
class SimulatedLayerShellOverlay final : public LayerShellOverlay {
public:
    explicit SimulatedLayerShellOverlay(QList<QSize> outputs = {QSize(1280, 800)});

    bool show(Painter painter, Input input) override;
    void repaint() override;
    void hide() override;
    int surfaceCount() const override;
    bool holdsKeyboard() const override;

    // Without layer surfaces show() answers false.
    void setAvailable(bool available);
    // An output attached or detached while the surfaces are up gets or loses its surface.
    void addOutput(const QSize &size);
    void removeOutput(int index);
    // The last painting of each surface, in output order; empty while hidden.
    QList<QImage> surfaces() const;
    int paintCount() const { return m_paints; }
    void pressKey(int key);
    void click(int surface, const QPointF &position);

private:
    void paint(int index);

    QList<QSize> m_outputs;
    QList<QImage> m_images;
    Painter m_painter;
    Input m_input;
    bool m_available = true;
    bool m_shown = false;
    int m_paints = 0;
};

// A connection of its own to the compositor, opened by show() and closed by hide(); its events
// are read on the Qt event loop. Keys are read through the keymap of the keyboard that types them
// (a virtual keyboard numbers its keys its own way): Esc is the one that becomes a Qt key. A
// compositor that goes away takes the surfaces with it.
class LinuxLayerShellOverlay final : public LayerShellOverlay {
public:
    // A socket name in XDG_RUNTIME_DIR or an absolute path; empty means WAYLAND_DISPLAY.
    explicit LinuxLayerShellOverlay(QString display = {});
    ~LinuxLayerShellOverlay() override;
    LinuxLayerShellOverlay(const LinuxLayerShellOverlay &) = delete;
    LinuxLayerShellOverlay &operator=(const LinuxLayerShellOverlay &) = delete;

    bool show(Painter painter, Input input) override;
    void repaint() override;
    void hide() override;
    int surfaceCount() const override;
    bool holdsKeyboard() const override;

    // Opaque outside the implementation.
    struct Connection;

private:
    void dropClosed();

    QString m_display;
    std::unique_ptr<Connection> m_connection;
    // Hidden while its events were being read: released once that has returned.
    std::unique_ptr<Connection> m_closed;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
