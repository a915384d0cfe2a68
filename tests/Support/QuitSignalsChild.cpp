// A child program for the quit-signal tests: it installs the handlers, says "ready" once its
// event loop runs, and says "quit" when the loop has ended. With "nested" it says "ready" from
// a nested loop, as a modal alert runs one, and says when that loop ended.
// Usage: dorv_quit_signals_child [nested]
#include "Platform/Runtime/QuitSignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {
void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    installQuitSignalHandlers();
    // A second installation changes nothing.
    installQuitSignalHandlers();
    const bool nested = argc == 2 && std::strcmp(argv[1], "nested") == 0;
    QTimer::singleShot(0, [nested] {
        if (!nested) {
            say("ready");
            return;
        }
        QEventLoop loop;
        QTimer::singleShot(0, [] { say("ready"); });
        loop.exec();
        say(isProgramEnding() ? "nested loop ended, program ending" : "nested loop ended");
    });
    const int status = app.exec();
    std::printf("quit %d\n", status);
    std::fflush(stdout);
    return status;
}
