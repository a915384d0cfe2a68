// The program's QML engine at quit: its windows and the screens their Loaders held go before it.

#include "Views/DorvQml.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <memory>

namespace {

QStringList closeQmlWarnings;

void recordCloseQmlWarning(QtMsgType, const QMessageLogContext &, const QString &message)
{
    closeQmlWarnings.append(message);
}

// The main window's shape: a Loader holds the screen, and part of the screen is still being made
// asynchronously when the user quits. A deleted Loader hands its screen to deleteLater, which
// no event loop runs any more at quit.
constexpr const char *closeQmlMainWindowShape =
    "import QtQuick\n"
    "Window {\n"
    "    Loader {\n"
    "        objectName: \"closeQml.screenLoader\"\n"
    "        sourceComponent: Item {\n"
    "            Loader {\n"
    "                asynchronous: true\n"
    "                sourceComponent: Column { Repeater { model: 50; Rectangle { width: 10; height: 10 } } }\n"
    "            }\n"
    "        }\n"
    "    }\n"
    "}\n";

TEST(CloseDorvQmlTest, TheWindowsAndTheirLastScreensGoBeforeTheEngine)
{
    closeQmlWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordCloseQmlWarning);
    QPointer<QObject> screen;
    bool screenOutlivedTheEngine = true;
    {
        auto engine = std::make_unique<QQmlApplicationEngine>();
        registerDorvQml(*engine);
        engine->loadData(QByteArray(closeQmlMainWindowShape));
        ASSERT_EQ(engine->rootObjects().size(), 1);
        auto *loader = engine->rootObjects().first()->findChild<QObject *>(QStringLiteral("closeQml.screenLoader"));
        ASSERT_TRUE(loader);
        screen = loader->property("item").value<QObject *>();
        ASSERT_TRUE(screen);
        closeDorvQml(*engine);
        EXPECT_TRUE(engine->rootObjects().isEmpty());
        screenOutlivedTheEngine = !screen.isNull();
        engine.reset();
    }
    qInstallMessageHandler(previous);
    EXPECT_FALSE(screenOutlivedTheEngine);
    for (const QString &warning : closeQmlWarnings)
        EXPECT_FALSE(warning.contains(QStringLiteral("in the process of being created"))) << warning.toStdString();
    // Nothing the test left behind for a later one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
