// The camera screen alone in a window of its own, on the program's real managers and panels, for
// the journey that drives it (the main window lists no tab for it). It answers the journey's
// inspection socket like dorv, and works in its home folder, where the journey leaves its files.

#include "Platform/Desktop/FilePanels.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/QuitSignals.h"
#include "Views/DorvQml.h"
#include "Views/Support/QuickInspector.h"

#include <QApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <csignal>

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    QDir::setCurrent(QDir::homePath());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorv"));
    QApplication::setOrganizationDomain(QStringLiteral("jqv.com"));
    // SIGTERM ends it cleanly, as the journey ends its programs.
    installQuitSignalHandlers();

    PlatformServices &services = PlatformServices::defaults();
    QQmlApplicationEngine engine;
    registerDorvQml(engine);
    QuickFilePanels filePanels(engine);
    services.filePanels = &filePanels;
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.loadData("import QtQuick\nimport QtQuick.Window\nimport Dorv\n"
                    "Window {\n"
                    "    title: \"Dorv Camera\"\n"
                    "    width: 1000\n"
                    "    height: 700\n"
                    "    visible: true\n"
                    "    color: Theme.background\n"
                    "    DorvCameraSettingsView { anchors.fill: parent }\n"
                    "}\n");
    QuickInspector::startFromEnvironment(&app);
    return app.exec();
}
