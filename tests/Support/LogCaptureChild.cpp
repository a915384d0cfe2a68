// A child program for the log capture's tests: it captures its own standard output, so the
// test runner's output is never redirected. Usage: dorv_log_capture_child <scenario> <report>
// It prints a fixed sequence, then writes what the logger listed to the report file as JSON.
// With "flood-quit" or "flood-exit" alone it prints 20,000 numbered lines through the shared
// logger and ends at once.

#include "Core/Services/DorvLogger.h"
#include "Core/Services/Logger.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SystemLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int floodLines = 20000;

bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Waits until the capture's reader has taken everything out of the pipe, so that each write
// below is read as a chunk of its own.
void drained()
{
    QElapsedTimer timer;
    timer.start();
    int pending = 0;
    while (::ioctl(STDOUT_FILENO, FIONREAD, &pending) == 0 && pending > 0 && timer.elapsed() < 10000)
        QThread::msleep(2);
}

void writeRaw(const QByteArray &bytes)
{
    const ssize_t written = ::write(STDOUT_FILENO, bytes.constData(), size_t(bytes.size()));
    (void)written;
    drained();
}

void print(const char *line)
{
    std::printf("%s", line);
    drained();
}

QJsonArray entriesJson(const DorvLogger &logger)
{
    QJsonArray list;
    for (const LogEntry &entry : logger.entries())
        list.append(QJsonObject{{"message", entry.message},
                                {"category", entry.category},
                                {"timestamp", entry.timestamp.toMSecsSinceEpoch()},
                                {"id", entry.id.toString(QUuid::WithoutBraces)}});
    return list;
}

int capture(QJsonObject &report)
{
    SimulatedClock clock(QDateTime(QDate(2024, 5, 6), QTime(10, 0), QTimeZone::utc()));
    QtMainLoop loop;
    RecordingSystemLog systemLog;
    SystemLog::setShared(&systemLog);

    auto logger = std::make_unique<DorvLogger>(loop, clock);
    logger->startCapture();
    // Recorded on the main thread by a queued task, not at once.
    report["originalStdoutAtStart"] = logger->originalStdout();
    report["hasPipeAtStart"] = logger->hasPipe();
    waitFor([&] { return logger->hasPipe(); });
    report["originalStdoutLater"] = logger->originalStdout();

    print("[DorvNoise] engine started\n");
    print("      \n");
    writeRaw("\xff\xfe not text\n");
    Logger::info(QStringLiteral("structured line"));
    waitFor([&] { return logger->entries().size() == 1; });
    // The appends are stamped on the main thread, at the time they happen.
    clock.advanceMs(1500);
    writeRaw("[DorvScreen] caf\xc3");
    writeRaw("\xa9 open\n");
    writeRaw("first\nsecond\n");
    std::cout << "✅ done" << std::endl;
    drained();
    print("END\n");
    const bool finished = waitFor([&] {
        const auto entries = logger->entries();
        return !entries.isEmpty() && entries.last().message == QStringLiteral("END");
    });
    report["finished"] = finished;

    int brokenPipe[2];
    if (::pipe(brokenPipe) == 0) {
        ::close(brokenPipe[0]);
        const ssize_t result = ::write(brokenPipe[1], "x", 1);
        report["writeToBrokenPipe"] = int(result);
        report["writeToBrokenPipeEpipe"] = result < 0 && errno == EPIPE;
        ::close(brokenPipe[1]);
    }

    report["entries"] = entriesJson(*logger);
    report["export"] = logger->exportText();
    report["systemLogRecords"] = int(systemLog.records().size());
    logger.reset();
    std::printf("after restore\n");
    std::fflush(stdout);
    SystemLog::setShared(nullptr);
    return 0;
}

int closedStdout(QJsonObject &report)
{
    SimulatedClock clock;
    QtMainLoop loop;
    ::close(STDOUT_FILENO);
    DorvLogger logger(loop, clock);
    logger.startCapture();
    // Whatever the capture queued on the main loop runs before this task does.
    bool reached = false;
    loop.post([&] { reached = true; });
    waitFor([&] { return reached; });
    report["originalStdout"] = logger.originalStdout();
    report["hasPipe"] = logger.hasPipe();
    report["entries"] = entriesJson(logger);
    return 0;
}

// The shared logger captures while the program prints a flood of lines, then the program ends
// by quitting its event loop or by calling exit.
int flood(bool viaQuit)
{
    DorvLogger::shared();
    for (int line = 0; line < floodLines; ++line)
        std::printf("flood %05d of the lines printed before the end\n", line);
    std::printf("flood end\n");
    if (!viaQuit)
        std::exit(0);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && argv[1] == std::string("flood-quit"))
        return flood(true);
    if (argc == 2 && argv[1] == std::string("flood-exit"))
        return flood(false);
    if (argc != 3)
        return 2;
    const QString scenario = QString::fromUtf8(argv[1]);
    QJsonObject report;
    int status = 2;
    if (scenario == QStringLiteral("capture"))
        status = capture(report);
    else if (scenario == QStringLiteral("closed-stdout"))
        status = closedStdout(report);
    QFile out(QString::fromUtf8(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(report).toJson()) < 0)
        return 3;
    return status;
}
