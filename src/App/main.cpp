#include "Core/Managers/StrictModeKeepAlive.h"
#include "Platform/QuitSignals.h"
#include "Views/DorvQml.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

int main(int argc, char *argv[])
{
    // Strict mode's watcher: no window, no services, only the stored setting and sessions.
    if (argc == 2 && qstrcmp(argv[1], "--keep-alive") == 0)
        return runStrictModeKeepAlive(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());

    // Without a display the program still runs, on Qt's offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Dorv"));
    QGuiApplication::setOrganizationDomain(QStringLiteral("jqv.com"));
    installQuitSignalHandlers();

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    registerDorvQml(engine);
    engine.load(dorvQmlUrl(QStringLiteral("Main.qml")));
    return app.exec();
}
