#pragma once

#include <QUrl>

// Where the "Check for Updates…" command's view is: a QML Button with one property, `updater`,
// set to the UpdaterManager it drives.
namespace CheckForUpdatesView {
QUrl url();
}
