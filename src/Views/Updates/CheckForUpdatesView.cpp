#include "Views/Updates/CheckForUpdatesView.h"

#include <QtGlobal>

static void initUpdatesResources()
{
    // The static library's resources are linked only when something refers to them.
    Q_INIT_RESOURCE(Updates);
}

QUrl CheckForUpdatesView::url()
{
    initUpdatesResources();
    return QUrl(QStringLiteral("qrc:/Views/Updates/CheckForUpdatesView.qml"));
}
