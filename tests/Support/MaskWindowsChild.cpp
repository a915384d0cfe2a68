// Shows one screen-share mask over the window given on the command line (its id and its frame
// in root coordinates), on the display in $DISPLAY, and follows commands on standard input:
// "move X Y W H", "close" and "quit", each answered "done" and the command; "screens" is
// answered "screens" and the screens' frames as the masks take them, "X,Y,W,H" each, joined by
// ";". The mask windows' tests run it as a child.

#include "Platform/Desktop/X11Stacking.h"
#include "Views/DorvQml.h"
#include "Views/DorvSharing/QuickMaskWindows.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <unistd.h>

namespace {

QRectF bottomLeftFrame(const QStringList &numbers)
{
    const double height = QGuiApplication::primaryScreen()->geometry().height();
    const double x = numbers.value(0).toDouble(), y = numbers.value(1).toDouble();
    const double w = numbers.value(2).toDouble(), h = numbers.value(3).toDouble();
    return QRectF(x, height - y - h, w, h);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() != 5)
        return 2;
    QQmlEngine engine;
    registerDorvQml(engine);
    X11Stacking stacking;
    QuickMaskWindows windows(engine, stacking.isOpen() ? &stacking : nullptr);
    QTextStream out(stdout);
    const quint32 covered = arguments[0].toUInt();
    std::unique_ptr<MaskPanel> mask =
        windows.createMask(bottomLeftFrame(arguments.mid(1)), QStringLiteral("org.example.Notes_") + arguments[0],
                           [&out] { out << "undorv" << Qt::endl; });
    if (!mask)
        return 3;
    mask->orderAbove(covered);
    // Restacked again once the window is mapped, as the refresh tick does.
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        if (mask)
            mask->orderAbove(covered);
    });
    tick.start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QTextStream in(stdin);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        const QString line = in.readLine();
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (line.isNull() || words.value(0) == QLatin1String("quit")) {
            QCoreApplication::exit(0);
        } else if (words.value(0) == QLatin1String("move") && mask) {
            mask->setFrame(bottomLeftFrame(words.mid(1)));
            mask->orderAbove(covered);
        } else if (words.value(0) == QLatin1String("close") && mask) {
            mask->close();
            mask.reset();
        } else if (words.value(0) == QLatin1String("screens")) {
            QStringList frames;
            for (const QRectF &frame : windows.screenFrames())
                frames << QStringLiteral("%1,%2,%3,%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(
                              frame.height());
            out << "screens " << frames.join(QLatin1Char(';')) << Qt::endl;
            return;
        }
        out << "done " << line << Qt::endl;
    });
    out << "ready" << Qt::endl;
    return app.exec();
}
