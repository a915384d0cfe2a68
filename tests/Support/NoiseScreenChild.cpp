// The noise tab's screen alone in a window of its own, on the program's shared managers and
// sheets: the main window lists no tab for it, so the journeys open it here.

#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Views/DorvQml.h"
#include "Views/Support/QuickInspector.h"

#include <QApplication>
#include <QQmlApplicationEngine>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dorv"));
    QApplication::setOrganizationDomain(QStringLiteral("jqv.com"));
    PlatformServices::defaults();

    QQmlApplicationEngine engine;
    registerDorvQml(engine);
    engine.loadData(QByteArrayLiteral("import QtQuick\n"
                                      "import QtQuick.Controls\n"
                                      "import Dorv\n"
                                      "ApplicationWindow {\n"
                                      "    title: \"Dorv Noise\"\n"
                                      "    width: 1000\n"
                                      "    height: 700\n"
                                      "    visible: true\n"
                                      "    color: Theme.background\n"
                                      "    DorvNoiseSettingsView { anchors.fill: parent }\n"
                                      "}\n"));
    if (engine.rootObjects().isEmpty())
        return 1;
    QuickInspector::startFromEnvironment(&app);
    consoleLog(QStringLiteral("Noise screen shown"));
    return app.exec();
}
