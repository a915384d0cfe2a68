// Shows one eye break on the display in $DISPLAY and reports its panels, then waits until the
// break ends (Esc twice) and exits 0. The two-screen overlay test runs it as a child.

#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Views/DorvQml.h"
#include "Views/DorvScreen/DorvScreenOverlayWindow.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    registerDorvQml(engine);
    SystemClock clock;
    QtMainLoop loop;
    MemoryPreferences preferences;
    // Does not own the window: the factory below fills it in and hands ownership to its caller. It
    // stays null until the manager asks for an overlay.
    DorvScreenOverlayWindow *overlay = nullptr;
    DorvScreenServices services;
    services.preferences = &preferences;
    services.mainLoop = &loop;
    services.clock = &clock;
    services.makeOverlay = [&](DorvScreenManager &manager) {
        auto made = std::make_unique<DorvScreenOverlayWindow>(
            manager, DorvScreenOverlayWindow::Environment{&engine, &clock, {}});
        overlay = made.get();
        return made;
    };
    DorvScreenSettings settings;
    settings.isEnabled = false;
    // An hour, so the break does not run out by itself while the test is still looking at the
    // panels.
    settings.breakDurationSeconds = 3600;
    settings.playSoundOnBreak = false;
    // Stored before the manager is built, so that the settings are in place when it starts.
    preferences.setData(DorvScreenManager::settingsKey, QJsonDocument(settings.toJson()).toJson());
    DorvScreenManager manager(services);
    QTextStream out(stdout);
    // Connected before the break is triggered, so no change is missed. The exit is put off to the
    // event loop, which lets the manager finish sending its signal first.
    QObject::connect(&manager, &DorvScreenManager::isBreakActiveChanged, &app, [&] {
        if (!manager.isBreakActive()) {
            out << "ended" << Qt::endl;
            QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
        }
    });
    manager.triggerBreakNow();
    // Reports once every panel is on screen and the keyboard is held.
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!overlay || !overlay->hasKeyboardGrab())
            return;
        QStringList panels;
        for (QQuickWindow *window : overlay->windows()) {
            // One panel not yet exposed drops the whole report, and the next tick, 50 ms later,
            // starts again with an empty list.
            if (!window->isExposed())
                return;
            const QRect frame = window->geometry();
            panels
                << QStringLiteral("%1,%2,%3,%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
        }
        poll.stop();
        // Writes one line such as "panels 0,0,800,600;800,0,800,600", as x, y, width and height.
        // Qt::endl flushes it, so a parent reading the pipe gets it at once.
        out << "panels " << panels.join(QLatin1Char(';')) << Qt::endl;
    });
    poll.start();
    return app.exec();
}
