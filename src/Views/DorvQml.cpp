#include "Views/DorvQml.h"

#include "Views/Kit/SvgImageProvider.h"
#include "Views/Sessions/AppIconProvider.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickWindow>
#include <QTimer>
#include <memory>
#include <mutex>
#include <utility>

// Generated with the module's type registrations.
void qml_register_types_Dorv();

void registerDorvQml(QQmlEngine &engine)
{
    static std::once_flag once;
    std::call_once(once, [] { qml_register_types_Dorv(); });
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!engine.imageProvider(QStringLiteral("appicon")))
        engine.addImageProvider(QStringLiteral("appicon"), new AppIconProvider);
    if (!engine.imageProvider(SvgImageProvider::name))
        engine.addImageProvider(SvgImageProvider::name, new SvgImageProvider);
}

QUrl dorvQmlUrl(const QString &file)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Dorv/") + file);
}

void closeDorvQml(QQmlApplicationEngine &engine)
{
    // Bounded: a view waiting on something that never comes is dropped with its window below.
    if (QQmlIncubationController *controller = engine.incubationController()) {
        const QDeadlineTimer limit(5000);
        while (controller->incubatingObjectCount() > 0 && !limit.hasExpired())
            controller->incubateFor(50);
    }
    // The engine forgets each of its windows as it is deleted.
    const QList<QObject *> windows = engine.rootObjects();
    qDeleteAll(windows);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void afterFirstFrame(QQmlApplicationEngine &engine, std::function<void()> work, std::chrono::milliseconds limit)
{
    auto pending = std::make_shared<std::function<void()>>(std::move(work));
    // Deleted after the first call, which ends the other way's connection.
    auto *context = new QObject(&engine);
    const auto run = [pending, context] {
        if (!*pending)
            return;
        const std::function<void()> task = std::exchange(*pending, {});
        context->deleteLater();
        task();
    };
    const QList<QObject *> roots = engine.rootObjects();
    // The render thread says when a frame was swapped; the work runs on the main thread.
    if (auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first()))
        QObject::connect(window, &QQuickWindow::frameSwapped, context, run, Qt::QueuedConnection);
    QTimer::singleShot(limit, context, run);
}

QmlModuleWarmUp::QmlModuleWarmUp()
    : m_thread([] {
          QQmlEngine engine;
          QQmlComponent component(&engine);
          // The modules the first window imports, their plugins and the controls' style among them
          // (on Linux, Fusion unless chosen otherwise).
          component.setData(QByteArrayLiteral("import QtQuick\nimport QtQuick.Templates as T\nimport QtQuick.Controls\n"
                                              "import QtQuick.Controls.Fusion.impl\nimport QtQuick.Window\nQtObject {}\n"),
                            QUrl());
      })
{
}

QmlModuleWarmUp::~QmlModuleWarmUp()
{
    finish();
}

void QmlModuleWarmUp::finish()
{
    if (m_thread.joinable())
        m_thread.join();
}
