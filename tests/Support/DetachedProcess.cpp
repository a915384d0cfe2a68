/*
 * A shell launcher puts the script's own shell in the background, prints its pid and exits;
 * start() turns that pid into a pidfd, which the waiting, the running check and the kill then
 * share.
 */
#include "Support/DetachedProcess.h"

#include <QProcess>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

DetachedProcess::~DetachedProcess()
{
    kill();
}

bool DetachedProcess::start(const QString &script, const QProcessEnvironment &environment)
{
    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    // The script travels as $0, so it needs no quoting. The redirections keep the child off the
    // launcher's output pipe, which carries the pid.
    launcher.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("/bin/sh -c \"$0\" < /dev/null > /dev/null 2>&1 & echo $!"), script});
    if (!launcher.waitForFinished(60000) || launcher.exitCode() != 0)
        return false;
    bool ok = false;
    m_pid = launcher.readAllStandardOutput().trimmed().toLongLong(&ok);
    if (!ok || m_pid <= 1)
        return false;
    m_pidfd = int(::syscall(SYS_pidfd_open, pid_t(m_pid), 0));
    return m_pidfd >= 0;
}

bool DetachedProcess::isRunning() const
{
    return !waitForFinished(0);
}

bool DetachedProcess::waitForFinished(int milliseconds) const
{
    if (m_pidfd < 0)
        return true;
    pollfd watched{m_pidfd, POLLIN, 0};
    // A pidfd polls readable once its process has ended, so a timeout of 0 just checks.
    return ::poll(&watched, 1, milliseconds) > 0;
}

void DetachedProcess::kill()
{
    if (m_pidfd < 0)
        return;
    ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0);
    waitForFinished(10000);
    ::close(m_pidfd);
    m_pidfd = -1;
}
