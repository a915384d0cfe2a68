// The desktop figures' reference: the least a Qt Quick program does, one window with one text,
// built like the program (Release, same Qt). scripts/bench.sh measures Dorv against it.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
Window {
    width: 1000
    height: 700
    visible: true
    title: "Reference"
    Text { anchors.centerIn: parent; text: "Hello"; font.pixelSize: 28 }
}
)");
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
