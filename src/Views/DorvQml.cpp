#include "Views/DorvQml.h"

#include "Views/Sessions/AppIconProvider.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <mutex>

// Generated with the module's type registrations.
void qml_register_types_Dorv();

void registerDorvQml(QQmlEngine &engine)
{
    static std::once_flag once;
    std::call_once(once, [] { qml_register_types_Dorv(); });
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    if (!engine.imageProvider(QStringLiteral("appicon")))
        engine.addImageProvider(QStringLiteral("appicon"), new AppIconProvider);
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
