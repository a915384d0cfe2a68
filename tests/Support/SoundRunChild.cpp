// A run of the program on the sound server of PULSE_SERVER, for the sound-server tests: it holds
// what its arguments ask for with the program's own parts, says "ready", and ends as the program
// does: a quit signal runs the program's quit steps, SIGKILL leaves everything to the watcher
// (when it has one) or to the next start.
// Usage: dorv_sound_run_child [--route CLIENT_NAME SINK] [--voice] [--watch PROGRAM]
#include "Audio/AudioQuitCleanup.h"
#include "Audio/Output/DorvOutputRouter.h"
#include "Audio/Voice/DorvVoiceEngine.h"
#include "Platform/Audio/PulseAudioSystem.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/QuitSignals.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Support/ClientNameFacts.h"

#include <QCoreApplication>
#include <cstdio>
#include <utility>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    installQuitSignalHandlers();
    const QStringList arguments = app.arguments().mid(1);
    PulseAudioSystem audio;
    std::optional<std::pair<QString, QString>> route;
    bool voice = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--route") && i + 2 < arguments.size()) {
            route = std::pair(arguments[i + 1], arguments[i + 2]);
            i += 2;
        } else if (arguments[i] == QLatin1String("--voice")) {
            voice = true;
        } else if (arguments[i] == QLatin1String("--watch") && i + 1 < arguments.size()) {
            audio.setEndedRunWatcher(arguments[++i]);
        }
    }
    if (!audio.isConnected()) {
        std::fprintf(stderr, "no sound server\n");
        return 1;
    }
    ClientNameFacts facts;
    QtMainLoop mainLoop;
    ThreadSerialQueue startQueue{QStringLiteral("com.jqv.dorv.output.engineStart")};
    ThreadSerialQueue watchdogQueue{QStringLiteral("com.jqv.dorv.output.watchdog")};
    ThreadSerialQueue watchQueue{QStringLiteral("com.jqv.dorv.dorvVoice.io")};
    auto router = std::make_shared<DorvOutputRouter>(audio, facts, mainLoop, startQueue, watchdogQueue);
    DorvVoiceEngine engine(audio, &watchQueue);
    // The program's quit steps, as the voice manager and the output defaults add them.
    AudioQuitCleanup::add([&engine] { engine.abortHungStart(); });
    AudioQuitCleanup::add([router] { router->close(); });
    bool started = false;
    const auto ready = [&] {
        if (std::exchange(started, true))
            return;
        if (voice) {
            if (const auto error = engine.start(DorvVoicePresets::parameters(DorvVoicePreset::helium))) {
                std::fprintf(stderr, "%s\n", qPrintable(error->description()));
                QCoreApplication::exit(1);
                return;
            }
        }
        std::puts("ready");
        std::fflush(stdout);
    };
    if (route) {
        router->apply({{ClientNameFacts::app(route->first), {route->second, 1.0f}}},
                      [&](std::set<QString> active, std::map<QString, QString> failures) {
                          if (active.size() == 1)
                              ready();
                          else
                              std::fprintf(stderr, "no route: %zu failures\n", failures.size());
                      });
    } else {
        mainLoop.post(ready);
    }
    const int status = app.exec();
    AudioQuitCleanup::run();
    startQueue.drain();
    watchQueue.drain();
    std::puts("quit");
    std::fflush(stdout);
    return status;
}
