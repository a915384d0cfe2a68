#include "Platform/Desktop/ScreenCaptureAccess.h"

#include <QGuiApplication>

bool LinuxScreenCaptureAccess::preflight() const
{
    // Under XWayland an X11 client sees only the other X11 clients' windows.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::platformName() == QLatin1String("xcb");
    return !qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
