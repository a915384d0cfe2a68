#pragma once

// The sharing tests' real X11 pieces: the helper program that makes other applications' windows
// (and runs the sharing manager), and what the server itself says about windows.

#include "Platform/Desktop/X11Stacking.h"

#include <QDeadlineTimer>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <optional>
#include <xcb/xcb.h>

// One of the test's programs, driven line by line.
class SharingDisplayProgram {
public:
    SharingDisplayProgram(const QString &mode, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        // What a program says on its error channel shows in the test's output.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Launched from an entry: the launcher gives the program its own number beside it.
        if (environment.contains(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE")))
            m_process.start(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"),
                             QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec \"$0\" \"$@\""),
                             QStringLiteral(DORV_SHARING_DISPLAY_CHILD), mode});
        else
            m_process.start(QStringLiteral(DORV_SHARING_DISPLAY_CHILD), {mode});
        m_ready = m_process.waitForStarted(60000) && readLine() == QLatin1String("ready");
    }
    ~SharingDisplayProgram()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(60000)) {
            m_process.kill();
            m_process.waitForFinished(60000);
        }
    }
    bool isReady() const { return m_ready; }
    QString ask(const QString &command)
    {
        m_process.write(command.toUtf8() + '\n');
        m_process.waitForBytesWritten(60000);
        return readLine();
    }

private:
    // The next answer, past the log lines.
    QString readLine()
    {
        const QDeadlineTimer limit(120000);
        while (!limit.hasExpired()) {
            if (!m_process.canReadLine()) {
                if (m_process.state() == QProcess::NotRunning)
                    break;
                m_process.waitForReadyRead(100);
                continue;
            }
            const QByteArray line = m_process.readLine();
            if (line.startsWith("> "))
                return QString::fromUtf8(line.mid(2)).trimmed();
        }
        return {};
    }

    QProcess m_process;
    bool m_ready = false;
};

// What the server says about windows, on a connection of the test's own.
class SharingDisplayServerView {
public:
    explicit SharingDisplayServerView(const QString &display) : m_stacking(display)
    {
        m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~SharingDisplayServerView() { xcb_disconnect(m_connection); }

    QRect screen() const { return QRect(0, 0, m_screen->width_in_pixels, m_screen->height_in_pixels); }

    // The viewable top-level window's outer rectangle (its border included); none when it is not
    // viewable.
    std::optional<QRect> outer(quint32 window)
    {
        auto *attributes =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        auto *geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        std::optional<QRect> result;
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            result = QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                           geometry->height + 2 * geometry->border_width);
        free(attributes);
        free(geometry);
        return result;
    }
    // The frame that holds the client window and the window stacked directly above it.
    struct Covering {
        std::optional<QRect> frame;
        std::optional<quint32> above;
        std::optional<QRect> aboveRect;
    };
    Covering covering(quint32 client)
    {
        Covering result;
        const auto frame = m_stacking.frameOf(client);
        if (!frame)
            return result;
        result.frame = outer(*frame);
        const QList<quint32> order = m_stacking.stackingOrder();
        const qsizetype at = order.indexOf(*frame);
        if (at < 0 || at + 1 >= order.size())
            return result;
        result.above = order[at + 1];
        result.aboveRect = outer(order[at + 1]);
        return result;
    }
    // True when the client's frame is covered, directly above, by a window of the same rectangle.
    bool isMasked(quint32 client)
    {
        const Covering c = covering(client);
        return c.frame && c.aboveRect == c.frame;
    }
    // The topmost viewable window's rectangle.
    std::optional<QRect> topmost()
    {
        const QList<quint32> order = m_stacking.stackingOrder();
        for (qsizetype i = order.size() - 1; i >= 0; --i)
            if (const auto rect = outer(order[i]))
                return rect;
        return std::nullopt;
    }
    bool anyViewableAt(const QRect &rect)
    {
        for (const quint32 window : m_stacking.stackingOrder())
            if (outer(window) == rect)
                return true;
        return false;
    }

private:
    X11Stacking m_stacking;
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};
