// A child program for the quit-signal tests: it installs the handlers, says "ready" once its
// event loop runs, and says "quit" when the loop has ended. Usage: dorv_quit_signals_child
#include "Platform/Runtime/QuitSignals.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    installQuitSignalHandlers();
    // A second installation changes nothing.
    installQuitSignalHandlers();
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    const int status = app.exec();
    std::printf("quit %d\n", status);
    std::fflush(stdout);
    return status;
}
