/*
 * Quit signals are carried from the signal handler to the event loop over a socket pair, and the
 * program ends from there. The handler writes the signal number as one byte; a notifier on the
 * other end reads it, logs the name and calls `endProgram`. The application object must exist
 * before the handlers are installed, since the notifier belongs to it.
 */
#include "Platform/Runtime/QuitSignals.h"

#include "Platform/Runtime/Console.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};
bool ending = false;

// Runs in signal context, where only async-signal-safe calls such as `write` are allowed; logging
// or Qt calls here could deadlock or corrupt state.
void onSignal(int number)
{
    const auto byte = char(number);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

QString signalName(int number)
{
    switch (number) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(number);
    }
}
} // namespace

void installQuitSignalHandlers()
{
    // A first descriptor other than -1 means the handlers are in place, so a second call does
    // nothing.
    if (signalPipe[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) != 1)
            return;
        consoleLog(QStringLiteral("🛑 %1 received — quitting").arg(signalName(byte)));
        endProgram();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the signal instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // The terminal the program was started from closed.
    ::sigaction(SIGHUP, &action, nullptr);
}

void endProgram(int status)
{
    // Set before the application check, so `isProgramEnding` answers true even when there is no
    // application to end.
    ending = true;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    // With no loop running yet, exit() has none to end: the main loop ends as soon as it starts.
    if (QThread::currentThread()->loopLevel() == 0)
        QTimer::singleShot(0, application, [status] { QCoreApplication::exit(status); });
    else
        QCoreApplication::exit(status);
}

bool isProgramEnding()
{
    return ending;
}
