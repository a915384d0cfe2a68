/*
 * Gives the update command's QML file as a loadable URL.
 */
#include "Views/Updates/CheckForUpdatesView.h"

#include "Views/DorvQml.h"

QUrl CheckForUpdatesView::url()
{
    return dorvQmlUrl(QStringLiteral("CheckForUpdatesView.qml"));
}
