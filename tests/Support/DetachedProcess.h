#pragma once

#include <QProcessEnvironment>
#include <QString>

// A program started the way the desktop starts one: its launcher forks it off and exits, so it
// is not a descendant of the test (the program under test spares its own descendants). Watched
// and ended through a pidfd; killed when this object goes.
class DetachedProcess {
public:
    DetachedProcess() = default;
    ~DetachedProcess();
    DetachedProcess(const DetachedProcess &) = delete;
    DetachedProcess &operator=(const DetachedProcess &) = delete;

    // Runs `/bin/sh -c script` with the environment; the script's own $$ is this process.
    bool start(const QString &script,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    qint64 processId() const { return m_pid; }
    bool isRunning() const;
    bool waitForFinished(int milliseconds) const;
    void kill();

private:
    qint64 m_pid = 0;
    int m_pidfd = -1;
};
