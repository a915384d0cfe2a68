/*
 * Supplies local and simulated forms of device registration and messaging tokens. The local
 * classes post their answers to the main loop, and the messaging client reads its token from a
 * file or creates it there. The simulated client answers token requests in the caller's thread
 * from values set beforehand. Posted tasks capture the object itself, so it must outlive them.
 */
#include "Platform/Cloud/PushMessaging.h"

#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

namespace {

// The count must be a multiple of 4, since whole 32-bit words are filled: 32 bytes take 8 words,
// and a remainder would stay uninitialized.
QByteArray randomTokenBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), count / 4);
    return bytes;
}

} // namespace

LocalRemoteNotifications::LocalRemoteNotifications(MainLoop &mainLoop)
    : m_mainLoop(mainLoop), m_deviceToken(randomTokenBytes(32))
{
}

void LocalRemoteNotifications::registerForRemoteNotifications()
{
    const QByteArray token = m_deviceToken;
    m_mainLoop.post([this, token] {
        // The delegate is looked up when the task runs, so one set after the request but before
        // then is still told.
        if (RemoteNotificationsDelegate *handler = delegate())
            handler->didRegisterForRemoteNotifications(token);
    });
}

LocalMessagingClient::LocalMessagingClient(MainLoop &mainLoop, QString tokenFile)
    : m_mainLoop(mainLoop), m_tokenFile(std::move(tokenFile))
{
}

std::optional<QString> LocalMessagingClient::loadOrCreateToken(QString &error)
{
    // Held across both the read and the write, so that two callers finding no file cannot each
    // create a different token.
    std::lock_guard lock(m_mutex);
    if (m_tokenFile.isEmpty()) {
        error = QStringLiteral("No folder for the messaging token");
        return std::nullopt;
    }
    QFile existing(m_tokenFile);
    if (existing.open(QIODevice::ReadOnly)) {
        const QString token = QString::fromLatin1(existing.readAll()).trimmed();
        // An empty or blank file counts as missing and is replaced below.
        if (!token.isEmpty())
            return token;
    }
    const QString folder = QFileInfo(m_tokenFile).absolutePath();
    if (!PrivateFiles::makeFolder(folder)) {
        error = QStringLiteral("Could not create the messaging token's folder");
        return std::nullopt;
    }
    // 32 random bytes become 64 hex digits, plain text that survives the trimming on the next
    // read.
    const QString token = QString::fromLatin1(randomTokenBytes(32).toHex());
    if (!PrivateFiles::write(m_tokenFile, token.toLatin1())) {
        error = QStringLiteral("Could not store the messaging token");
        return std::nullopt;
    }
    return token;
}

void LocalMessagingClient::setPlatformToken(const QByteArray &)
{
    {
        // The lock covers just the flag and is released before posting, because loadOrCreateToken
        // takes the same non-recursive mutex.
        std::lock_guard lock(m_mutex);
        if (m_hasPlatformToken)
            return;
        m_hasPlatformToken = true;
    }
    m_mainLoop.post([this] {
        QString error;
        const auto token = loadOrCreateToken(error);
        if (token)
            if (MessagingDelegate *handler = delegate())
                handler->didReceiveRegistrationToken(token);
    });
}

void LocalMessagingClient::token(TokenCompletion completion)
{
    m_mainLoop.post([this, completion] {
        QString error;
        const auto token = loadOrCreateToken(error);
        if (completion)
            completion(token, token ? std::nullopt : std::optional<QString>(error));
    });
}

void SimulatedMessagingClient::setPlatformToken(const QByteArray &deviceToken)
{
    std::lock_guard lock(m_mutex);
    m_platformTokens.push_back(deviceToken);
}

void SimulatedMessagingClient::token(TokenCompletion completion)
{
    std::optional<QString> token;
    std::optional<QString> error;
    {
        // The answer is copied under the lock and delivered after it is released, so a completion
        // may call back into this client without deadlock.
        std::lock_guard lock(m_mutex);
        ++m_tokenRequests;
        token = m_token;
        error = m_error;
    }
    if (completion)
        completion(error ? std::nullopt : token, error);
}

void SimulatedMessagingClient::setTokenAnswer(std::optional<QString> token, std::optional<QString> error)
{
    std::lock_guard lock(m_mutex);
    m_token = std::move(token);
    m_error = std::move(error);
}

void SimulatedMessagingClient::refreshToken(const std::optional<QString> &token)
{
    if (MessagingDelegate *handler = delegate())
        handler->didReceiveRegistrationToken(token);
}

std::vector<QByteArray> SimulatedMessagingClient::platformTokens() const
{
    std::lock_guard lock(m_mutex);
    return m_platformTokens;
}

int SimulatedMessagingClient::tokenRequestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_tokenRequests;
}
