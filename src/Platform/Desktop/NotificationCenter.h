#pragma once

#include "Platform/Runtime/ObserverList.h"

#include <QString>
#include <QVariantMap>
#include <functional>

// In-process named notifications ("sessionStateDidChange", "com.dorv.meetingDetected", ...).
// Observers run synchronously on the posting thread, in the order they were added.
class NotificationCenter {
public:
    using Observer = std::function<void(const QString &name, const QVariantMap &userInfo)>;
    using Token = quint64;

    static NotificationCenter &shared();

    Token addObserver(const QString &name, Observer observer);
    void removeObserver(Token token);
    void post(const QString &name, const QVariantMap &userInfo = {});

private:
    ObserverList<QString, Observer> m_observers;
};

// Keeps an observation alive for its own lifetime.
class NotificationObservation {
public:
    NotificationObservation() = default;
    NotificationObservation(NotificationCenter &center, const QString &name, NotificationCenter::Observer observer)
        : m_center(&center), m_token(center.addObserver(name, std::move(observer)))
    {
    }
    NotificationObservation(const NotificationObservation &) = delete;
    NotificationObservation &operator=(const NotificationObservation &) = delete;
    NotificationObservation(NotificationObservation &&other) noexcept { *this = std::move(other); }
    NotificationObservation &operator=(NotificationObservation &&other) noexcept
    {
        reset();
        m_center = other.m_center;
        m_token = other.m_token;
        other.m_center = nullptr;
        return *this;
    }
    ~NotificationObservation() { reset(); }
    void reset()
    {
        if (m_center)
            m_center->removeObserver(m_token);
        m_center = nullptr;
    }

private:
    NotificationCenter *m_center = nullptr;
    NotificationCenter::Token m_token = 0;
};

// Posted by the application object each time it becomes the active application.
inline const QString applicationDidBecomeActiveNotification = QStringLiteral("applicationDidBecomeActive");
