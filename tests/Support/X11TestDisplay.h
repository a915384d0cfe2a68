#pragma once

#include "Support/PrivateXServer.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <xcb/xcb.h>

// The X display the tests act on: the Xvfb that scripts/test.sh starts and names in
// DORV_TEST_DISPLAY, never the user's own DISPLAY. The test plays the window manager: it makes
// client windows and sets the root's properties.
class X11TestDisplay {
public:
    // The input a test sends (keys, clicks, the wheel) reaches every client of its display: a
    // test that sends it and watches for it takes an Xvfb of its own, started where the shared
    // one is named.
    enum class Server { shared, own };

    explicit X11TestDisplay(Server server = Server::shared) : m_name(qEnvironmentVariable("DORV_TEST_DISPLAY"))
    {
        if (m_name.isEmpty())
            return;
        if (server == Server::own) {
            m_own = std::make_unique<PrivateXServer>(PrivateXServer::Kind::xvfb);
            // A server that did not start leaves a name that does not answer: a failure, not a skip.
            m_name = m_own->isRunning() ? m_own->name() : QStringLiteral("(own Xvfb: %1)").arg(m_own->problem());
        }
        m_connection = xcb_connect(m_name.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            xcb_disconnect(m_connection);
            m_connection = nullptr;
            return;
        }
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~X11TestDisplay()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool isOpen() const { return m_connection != nullptr; }
    QString name() const { return m_name; }
    static QString skipReason()
    {
        return QStringLiteral("no test display (scripts/test.sh starts Xvfb and sets DORV_TEST_DISPLAY)");
    }
    // A display that was named but does not answer is a broken run, not a reason to skip.
    bool isNamedButUnreachable() const { return !m_name.isEmpty() && !m_connection; }

    static QByteArray thisHost()
    {
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        return QByteArray(name);
    }

    // A mapped top-level window of process `pid` with the WM_CLASS "instance\0class\0", of a
    // client on `clientMachine` (this host unless named; none when empty).
    xcb_window_t createWindow(qint64 pid, const QByteArray &windowClass, const QByteArray &clientMachine = thisHost())
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, 0, 0, 20, 20, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
        const uint32_t value = uint32_t(pid);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &value);
        const QByteArray wmClass = windowClass.toLower() + '\0' + windowClass + '\0';
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(wmClass.size()), wmClass.constData());
        if (!clientMachine.isEmpty())
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE,
                                XCB_ATOM_STRING, 8, uint32_t(clientMachine.size()), clientMachine.constData());
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
        return window;
    }

    // What a window manager does when the user activates a window.
    void setActiveWindow(xcb_window_t window)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_screen->root, atom("_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &window);
        xcb_aux_sync();
    }

    // Real scroll-wheel clicks, sent through the XTEST extension as a user's mouse would.
    bool xdotool(const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("xdotool"), arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        auto *reply = xcb_intern_atom_reply(m_connection,
                                            xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    std::unique_ptr<PrivateXServer> m_own;
    QString m_name;
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};
