/*
 * Lets one copy of the program hold a lock file while later copies wake it through a local socket.
 * acquire() comes first: the copy that gets the lock can then call listen(), and one that is given
 * a process id can call activateOtherCopy(). Both paths are built from the same folder and
 * identifier, so copies meet only when these agree.
 */
#include "Platform/Desktop/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

const QByteArray SingleInstanceGuard::activationMessage = QByteArrayLiteral("activate\n");

SingleInstanceGuard::SingleInstanceGuard(QString bundleIdentifier, QString runtimeFolder)
    : m_bundleIdentifier(std::move(bundleIdentifier)), m_folder(std::move(runtimeFolder))
{
    if (m_folder.isEmpty())
        m_folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (m_folder.isEmpty())
        m_folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

// Defined here, where QLockFile and QLocalServer are complete types. Members are destroyed in
// reverse order, so the server closes before the lock is released.
SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::isEnabled() const
{
    // The identifier becomes a file name inside the folder, so a slash or a leading dot rules it
    // out.
    return !m_bundleIdentifier.isEmpty() && !m_bundleIdentifier.contains(QLatin1Char('/'))
           && !m_bundleIdentifier.startsWith(QLatin1Char('.')) && !m_folder.isEmpty() && QDir(m_folder).exists();
}

QString SingleInstanceGuard::lockPath() const
{
    return m_folder + QLatin1Char('/') + m_bundleIdentifier + QStringLiteral(".lock");
}

QString SingleInstanceGuard::socketPath() const
{
    return m_folder + QLatin1Char('/') + m_bundleIdentifier + QStringLiteral(".socket");
}

std::optional<qint64> SingleInstanceGuard::acquire()
{
    if (!isEnabled() || m_lock)
        return std::nullopt;
    auto lock = std::make_unique<QLockFile>(lockPath());
    // Only a dead holder makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
        return std::nullopt;
    }
    // Failures other than a held lock, such as a folder without write permission, also give none;
    // m_lock stays null then, and listen() returns false.
    if (lock->error() != QLockFile::LockFailedError)
        return std::nullopt;
    qint64 pid = 0;
    QString hostname;
    QString appname;
    if (!lock->getLockInfo(&pid, &hostname, &appname))
        pid = 0;
    return pid;
}

bool SingleInstanceGuard::activateOtherCopy(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(activationMessage);
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return written;
}

bool SingleInstanceGuard::listen(std::function<void()> onActivation)
{
    if (!m_lock)
        return false;
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left here belongs to a dead copy.
    QLocalServer::removeServer(socketPath());
    if (!m_server->listen(socketPath()))
        return false;
    QLocalServer *server = m_server.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, onActivation] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, received, onActivation] {
                // Reads at most one byte beyond the nine of the message. After "activ" up to five
                // more are taken: "ate" and the newline complete it, while a tenth byte fails the
                // prefix test below.
                received->append(socket->read(activationMessage.size() + 1 - received->size()));
                // One fixed message per connection; anything else ends it unanswered.
                if (!activationMessage.startsWith(*received)) {
                    socket->abort();
                    return;
                }
                if (*received == activationMessage) {
                    // The connection ends before the handler runs, so later bytes cannot run it
                    // again; deleteLater leaves the socket object alive until control returns to
                    // the event loop.
                    socket->abort();
                    onActivation();
                }
            });
        }
    });
    return true;
}

void SingleInstanceGuard::stopListening()
{
    m_server.reset();
}
