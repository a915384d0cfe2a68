/*
 * The constructor starts a Python script that takes the lock, reports it and then blocks on its
 * standard input, so the lock lasts until kill() or the destructor ends that process.
 * lockedForOthers() starts a second, short-lived process to try the lock.
 */
#pragma once

// Another process that holds a write lock (fcntl) on a file, as the program holds the camera
// extension's owner file: killing it leaves the file behind, as a killed program does.

#include <QProcess>
#include <QString>

class LockHolderProcess {
public:
    explicit LockHolderProcess(const QString &path)
    {
        // "held" comes only after lockf returns, and is flushed because output to a pipe is
        // otherwise buffered while the script blocks.
        const QString script = QStringLiteral("import fcntl, os, sys\n"
                                              "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)\n"
                                              "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                                              "print('held', flush=True)\n"
                                              "sys.stdin.read()\n");
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
        // Ends at a whole line, or when the script exits or stays silent for 60 s; the comparison
        // below then fails.
        while (m_process.waitForReadyRead(60000) && !m_process.canReadLine()) {
        }
        m_holding = m_process.readLine().trimmed() == "held";
    }
    ~LockHolderProcess() { kill(); }
    LockHolderProcess(const LockHolderProcess &) = delete;
    LockHolderProcess &operator=(const LockHolderProcess &) = delete;

    bool isHolding() const { return m_holding; }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        // The kernel drops the lock as the process ends, so this wait comes before callers rely on
        // it being free.
        m_process.waitForFinished(60000);
    }

    // Whether a process other than this test's finds the file write-locked.
    static bool lockedForOthers(const QString &path)
    {
        QProcess probe;
        // A process never conflicts with its own fcntl locks, hence a separate one. The shared
        // request fails against a write lock but not a read lock; a file that can't be opened
        // prints nothing and gives false.
        probe.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QStringLiteral("import fcntl, os, sys\n"
                                                          "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                                                          "try:\n"
                                                          "    fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)\n"
                                                          "    print('free')\n"
                                                          "except OSError:\n"
                                                          "    print('held')\n"),
                     path});
        probe.waitForFinished(60000);
        return probe.readAllStandardOutput().trimmed() == "held";
    }

private:
    QProcess m_process;
    bool m_holding = false;
};
