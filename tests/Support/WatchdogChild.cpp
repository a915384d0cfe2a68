// A program whose main thread stops answering after start, for the watchdog's tests.
#include "Core/Managers/Shell/MainThreadWatchdog.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/SystemLog.h"
#include "Platform/System/SystemInfo.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QtMainLoop mainLoop;
    ThreadSerialQueue queue(QStringLiteral("com.jqv.dorv.mainThreadWatchdog"));
    LinuxSystemInfo system;
    RecordingSystemLog log;
    // Declared after everything it is given, so it is destroyed before them.
    MainThreadWatchdog watchdog(queue, mainLoop, system, log, std::chrono::milliseconds(100));
    watchdog.start();
    // The timer can fire only inside app.exec(), so the event loop first answers for about 300 ms.
    // The callback never returns, so the process must be ended from outside; without the flush a
    // piped reader might never see the line.
    QTimer::singleShot(300, [] {
        std::printf("main thread blocked\n");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    return app.exec();
}
