#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLockFile;

// One running copy per user: a lock file in the user's runtime folder, named after the bundle
// identifier, and a local socket beside it that only this user can reach. The lock is taken
// before the application object exists; a dead copy's lock is taken over.
class SingleInstanceGuard {
public:
    // The one message a second copy sends; any other input is ignored.
    static const QByteArray activationMessage;

    // `runtimeFolder` empty: the user's runtime folder.
    SingleInstanceGuard(QString bundleIdentifier, QString runtimeFolder = QString());
    ~SingleInstanceGuard();

    // Whether there is a guard at all: no usable bundle identifier or runtime folder, none.
    bool isEnabled() const;
    // Takes the lock. None when this copy holds it (or there is no guard); otherwise the process
    // id of the copy that does, 0 when it cannot be read.
    std::optional<qint64> acquire();
    // Sends the activation message to the copy that holds the lock; true when it was delivered.
    bool activateOtherCopy(int timeoutMs = 2000) const;
    // Once the application object exists: listens for activations of the copy holding the lock.
    bool listen(std::function<void()> onActivation);
    // Closes the socket; the lock stays held until the guard goes.
    void stopListening();

    QString lockPath() const;
    QString socketPath() const;

private:
    QString m_bundleIdentifier;
    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
