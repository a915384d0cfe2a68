// Renders the program's screens offscreen with fixture data, after their animations settle, into PNG
// files, and checks a few pixels and texts of each.
//
//   dorv_screenshots <output folder> [set ...]
//   dorv_screenshots <output folder> --shard I/N   (the I-th of every N sets in name order, I from 1)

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
    if (chosen.value(0) == QStringLiteral("--shard")) {
        const QStringList parts = chosen.value(1).split(QLatin1Char('/'));
        bool indexRead = false;
        bool countRead = false;
        const int index = parts.value(0).toInt(&indexRead);
        const int count = parts.value(1).toInt(&countRead);
        if (chosen.size() != 2 || parts.size() != 2 || !indexRead || !countRead || count < 1 || index < 1 ||
            index > count) {
            out() << "--shard wants I/N with 1 <= I <= N, not \"" << chosen.mid(1).join(QLatin1Char(' ')) << "\""
                  << Qt::endl;
            return 2;
        }
        chosen.clear();
        int position = 0;
        for (const auto &entry : sets())
            if (position++ % count == index - 1)
                chosen.append(entry.first);
        // A shard past the last set renders nothing, which is no reason to render every set.
        if (chosen.isEmpty())
            return 0;
    }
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
