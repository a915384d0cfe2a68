#include "Views/Kit/TrayPresence.h"

// The names of this file stay in a namespace of their own: the library is built in unity batches.
namespace tray_presence {

std::function<bool()> &source()
{
    static std::function<bool()> isShown;
    return isShown;
}

} // namespace tray_presence

void TrayPresence::setSource(std::function<bool()> isShown)
{
    tray_presence::source() = std::move(isShown);
}

bool TrayPresence::isShown()
{
    return !tray_presence::source() || tray_presence::source()();
}

QString TrayPresence::limitation()
{
    if (isShown())
        return {};
    return QStringLiteral("No system tray runs here, so Dorv's tray menu is not shown.");
}
