#pragma once

#include <QString>
#include <functional>

// Whether the desktop shows Dorv's tray item, for the switches that add rows to its menu. The
// program names where the answer comes from (its status item); until it does, or before the item
// exists, the item counts as shown.
namespace TrayPresence {

void setSource(std::function<bool()> isShown);
bool isShown();
// What a switch that adds rows to the tray menu says where the item is not shown; empty where it is.
QString limitation();

} // namespace TrayPresence
