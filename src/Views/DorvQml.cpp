#include "Views/DorvQml.h"

#include "Views/Sessions/AppIconProvider.h"

#include <QQmlEngine>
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
