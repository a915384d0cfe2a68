#include "Platform/Audio/EndedRunWatch.h"

#include "Platform/Audio/AudioSystem.h"
#include "Platform/Audio/StreamMoveRecord.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

extern char **environ;

namespace EndedRunWatch {

QString installedProgram(const QString &programFolder)
{
    const QString program = QString::fromLatin1(programName);
    for (const QString &candidate :
         {programFolder + QLatin1Char('/') + program, programFolder + QStringLiteral("/../libexec/dorv/") + program}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.canonicalFilePath();
    }
    return QString();
}

bool start(const QString &program)
{
    static std::mutex lock;
    static bool started = false;
    std::lock_guard guard(lock);
    if (started)
        return true;
    if (program.isEmpty())
        return false;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on the watcher's descriptor is not closed on exec.
    posix_spawn_file_actions_adddup2(&actions, ends[0], pipeDescriptor);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    QByteArray path = QFile::encodeName(program);
    char *arguments[] = {path.data(), nullptr};
    pid_t child = 0;
    const int status = posix_spawn(&child, path.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    if (status != 0) {
        ::close(ends[1]);
        return false;
    }
    // The child leaves at once and its own child watches (see waitForEnd): reaped here, so that
    // no process of ours is left waiting to be.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The write end stays open until the process ends.
    started = true;
    return true;
}

bool detach()
{
    // Started by hand, without a run to watch: nothing of a run that still goes is touched.
    struct stat pipe {};
    if (::fstat(pipeDescriptor, &pipe) != 0 || !S_ISFIFO(pipe.st_mode))
        return false;
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t watcher = ::fork();
    if (watcher != 0)
        ::_exit(watcher < 0 ? 1 : 0);
    ::setsid();
    return true;
}

void waitForEnd()
{
    char byte = 0;
    for (;;) {
        const ssize_t read = ::read(pipeDescriptor, &byte, 1);
        if (read == 0 || (read < 0 && errno != EINTR))
            break;
    }
    ::close(pipeDescriptor);
}

void undo(AudioStreamRouting &routing)
{
    routing.restoreStreamTargets();
    for (const AudioOutputSink &sink : routing.outputSinks()) {
        if (!sink.name.startsWith(QLatin1String("com.jqv.dorv.")) || !sink.ownerModule)
            continue;
        sendStreamsHome(routing, sink);
        routing.unloadModule(*sink.ownerModule, nullptr);
    }
    forgetEndedStreams(routing);
}

} // namespace EndedRunWatch
