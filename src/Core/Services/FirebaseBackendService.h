#pragma once

#include "Core/Services/BackendServiceProtocol.h"

#include <memory>
#include <mutex>

class Clock;
class MainLoop;

// The system's one gateway to the cloud backend, on the authentication and document database
// clients. It keeps no copy of the user document. Completions are posted to the main loop;
// the listener pair is called from the main thread.
class FirebaseBackendService final : public BackendServiceProtocol {
public:
    FirebaseBackendService(AuthClient &auth, DocumentDatabase &db, MainLoop &mainLoop, const Clock &clock);
    ~FirebaseBackendService() override;

    FirebaseBackendService(const FirebaseBackendService &) = delete;
    FirebaseBackendService &operator=(const FirebaseBackendService &) = delete;

    // On the program's default clients (PlatformServices::defaults()).
    static FirebaseBackendService &shared();

    AuthClient &auth() const override { return m_auth; }
    DocumentDatabase &db() const override { return m_db; }

    void signInWithApple(const QString &idToken, const QString &rawNonce, SignInCompletion completion) override;
    void getUser(const QString &userId, GetUserCompletion completion) override;
    void setUser(const QString &userId, const DocumentFields &fields, WriteCompletion completion) override;
    void updateUser(const QString &userId, const DocumentFields &fields, WriteCompletion completion) override;
    void mergeSessionsAtomically(const QString &userId, const std::vector<DocumentMap> &localSessions,
                                 const std::map<QString, double> &deletedScheduleIds,
                                 const DocumentFields &additionalUpdates, MergeCompletion completion) override;
    void startListening(const QString &userId, UserDataCallback onChange) override;
    void stopListening() override;
    bool hasUserDocumentListener() const override;

private:
    // The receiver of realtime updates; the listener reaches it weakly, so a delivery after the
    // service is gone does nothing.
    struct ListenerTarget {
        std::mutex mutex;
        UserDataCallback onUserDataChanged;
    };

    AuthClient &m_auth;
    DocumentDatabase &m_db;
    MainLoop &m_mainLoop;
    const Clock &m_clock;
    mutable std::mutex m_mutex;
    std::unique_ptr<ListenerRegistration> m_userDocumentListener;
    std::shared_ptr<ListenerTarget> m_target = std::make_shared<ListenerTarget>();
};
