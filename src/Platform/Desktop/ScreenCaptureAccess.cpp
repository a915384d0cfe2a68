#include "Platform/Desktop/ScreenCaptureAccess.h"

#include <QGuiApplication>

bool LinuxScreenCaptureAccess::preflight() const
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::platformName() == QLatin1String("xcb");
    return !qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
