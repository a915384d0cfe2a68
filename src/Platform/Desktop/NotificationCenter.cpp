/*
 * Runs one process-wide list of named observers: posting calls the matching ones in turn on the
 * spot, and the token given when adding is what removes one later.
 */
#include "Platform/Desktop/NotificationCenter.h"

NotificationCenter &NotificationCenter::shared()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name, Observer observer)
{
    return m_observers.add(name, std::move(observer));
}

void NotificationCenter::removeObserver(Token token)
{
    m_observers.remove(token);
}

void NotificationCenter::post(const QString &name, const QVariantMap &userInfo)
{
    for (const auto &observer : m_observers.matching(name))
        observer(name, userInfo);
}
