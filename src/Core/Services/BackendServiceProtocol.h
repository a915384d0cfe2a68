#pragma once

#include "Platform/Cloud/AuthClient.h"
#include "Platform/Cloud/DocumentDatabase.h"

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// The backend service's error. It has no descriptions of its own: `description()` is its
// default textual form, the case name with its payload in parentheses.
class BackendError {
public:
    enum class Kind { configurationNotFound, authenticationFailed, unknown, userNotFound, firebaseUnavailable };

    static BackendError configurationNotFound(const QString &text) { return {Kind::configurationNotFound, text, {}}; }
    static BackendError authenticationFailed(const QString &text) { return {Kind::authenticationFailed, text, {}}; }
    static BackendError unknown(const DocumentError &error) { return {Kind::unknown, {}, error}; }
    static BackendError userNotFound() { return {Kind::userNotFound, {}, {}}; }
    static BackendError firebaseUnavailable() { return {Kind::firebaseUnavailable, {}, {}}; }
    // A read or transaction failure: a refused sign-in is a sign-in problem, anything else
    // `unknown`.
    static BackendError fromDatabase(const DocumentError &error)
    {
        if (error.code == DocumentError::Code::Unauthenticated)
            return authenticationFailed(error.message);
        return unknown(error);
    }

    Kind kind() const { return m_kind; }
    // The text of configurationNotFound and authenticationFailed.
    const std::optional<QString> &text() const { return m_text; }
    // The database client's error that `unknown` wraps.
    const std::optional<DocumentError> &underlying() const { return m_underlying; }
    QString description() const;

    friend bool operator==(const BackendError &, const BackendError &) = default;

private:
    BackendError(Kind kind, std::optional<QString> text, std::optional<DocumentError> underlying)
        : m_kind(kind), m_text(std::move(text)), m_underlying(std::move(underlying))
    {
    }

    Kind m_kind;
    std::optional<QString> m_text;
    std::optional<DocumentError> m_underlying;
};

// The gateway to the cloud backend: sign-in and the signed-in user's document "users/{uid}".
// Every completion runs on the main thread. The realtime callback runs on the database's
// delivery thread; its receiver moves the work to the main thread itself.
class BackendServiceProtocol {
public:
    using SignInCompletion =
        std::function<void(const std::optional<QString> &userId, const std::optional<AuthError> &error)>;
    // No fields and no error: the document is missing or has no fields.
    using GetUserCompletion =
        std::function<void(const std::optional<DocumentFields> &fields, const std::optional<BackendError> &error)>;
    using WriteCompletion = std::function<void(const std::optional<DocumentError> &error)>;
    using MergeCompletion = std::function<void(qint64 mergedCount, const std::optional<BackendError> &error)>;
    using UserDataCallback = std::function<void(const DocumentFields &fields)>;

    virtual ~BackendServiceProtocol() = default;

    virtual AuthClient &auth() const = 0;
    virtual DocumentDatabase &db() const = 0;

    // Fails with the authentication client's error unchanged.
    virtual void signInWithApple(const QString &idToken, const QString &rawNonce, SignInCompletion completion) = 0;
    // Fails with BackendError::unknown wrapping the database's error (authenticationFailed when
    // the database refuses the signed-in user).
    virtual void getUser(const QString &userId, GetUserCompletion completion) = 0;
    // Replaces the whole document; fails with the database's error unchanged.
    virtual void setUser(const QString &userId, const DocumentFields &fields, WriteCompletion completion) = 0;
    // Merge-set; fails with the database's error unchanged.
    virtual void updateUser(const QString &userId, const DocumentFields &fields, WriteCompletion completion) = 0;
    // Merges "Sessions" and "deletedScheduleIds" with the document in one transaction and
    // writes them with `additionalUpdates` as one merge-set (creating a missing document).
    // Gives the number of merged schedules; fails as getUser does.
    virtual void mergeSessionsAtomically(const QString &userId, const std::vector<DocumentMap> &localSessions,
                                         const std::map<QString, double> &deletedScheduleIds,
                                         const DocumentFields &additionalUpdates, MergeCompletion completion) = 0;
    // Replaces any running listener.
    virtual void startListening(const QString &userId, UserDataCallback onChange) = 0;
    virtual void stopListening() = 0;
    // Whether a listener registration is held.
    virtual bool hasUserDocumentListener() const = 0;
};
