/*
 * Reports whether the program is the active application, from Qt's application state or from a
 * value set by hand, and signals when that changes.
 */
#include "Platform/Desktop/ApplicationActivity.h"

#include <QGuiApplication>

void SimulatedApplicationActivity::setActive(bool active)
{
    // Setting the value already held emits nothing.
    if (m_active == active)
        return;
    // Stored before the signal, so a slot that calls isActive() sees the new value.
    m_active = active;
    emit isActiveChanged(active);
}

QtApplicationActivity::QtApplicationActivity(QObject *parent) : ApplicationActivity(parent)
{
    // Without a QGuiApplication at this moment nothing is connected and the signal stays silent,
    // so construct this object after the application.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { emit isActiveChanged(state == Qt::ApplicationActive); });
}

bool QtApplicationActivity::isActive() const
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
           QGuiApplication::applicationState() == Qt::ApplicationActive;
}

ApplicationActivity &ApplicationActivity::shared()
{
    // Constructed by the first call, which therefore has to come after the QGuiApplication exists.
    static QtApplicationActivity activity;
    return activity;
}
