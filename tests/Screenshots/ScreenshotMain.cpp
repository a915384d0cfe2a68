// Renders the program's screens offscreen with fixture data, after their animations settle, into PNG
// files, and checks a few pixels and texts of each.
//
//   dorv_screenshots <output folder> [set ...]

#include "Platform/Runtime/SystemLog.h"
#include "Screenshots/ScreenshotSupport.h"
#include "Views/DorvQml.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTextStream>
#include <map>

namespace screenshots {

namespace {
std::map<QString, void (*)(Context &)> &sets()
{
    static std::map<QString, void (*)(Context &)> registered;
    return registered;
}
} // namespace

SetRegistration::SetRegistration(const char *name, void (*run)(Context &))
{
    sets().emplace(QString::fromLatin1(name), run);
}

} // namespace screenshots

using namespace screenshots;

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString folder = arguments.value(0, QStringLiteral("screenshots"));
    QStringList chosen = arguments.mid(1);
    for (const QString &name : chosen) {
        if (!sets().count(name)) {
            out() << "unknown screenshot set \"" << name << "\"; known:";
            for (const auto &entry : sets())
                out() << " " << entry.first;
            out() << Qt::endl;
            return 2;
        }
    }
    QDir().mkpath(folder);

    QQmlEngine engine;
    registerDorvQml(engine);
    RecordingSystemLog log;
    SystemLog::setShared(&log);
    Context context{engine, folder};
    for (const auto &[name, run] : sets())
        if (chosen.isEmpty() || chosen.contains(name))
            run(context);
    SystemLog::setShared(nullptr);

    const int failures = failureCount();
    if (failures)
        out() << "screenshots: failures: " << failures << Qt::endl;
    else
        out() << "screenshots: all checks passed" << Qt::endl;
    return failures ? 1 : 0;
}
