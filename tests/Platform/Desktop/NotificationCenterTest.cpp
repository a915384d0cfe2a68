/*
 * Checks that posted notifications reach the observers of that name, in the order they were added,
 * and stop once an observer is removed. Observers are added by token or through a
 * NotificationObservation object, and each handler records its calls in a local variable that the
 * test compares.
 */
#include "Platform/Desktop/NotificationCenter.h"

#include <gtest/gtest.h>

TEST(NotificationCenter, DeliversByNameInOrderUntilRemoved)
{
    NotificationCenter center;
    QStringList seen;
    auto first = center.addObserver("sessionStateDidChange", [&](const QString &, const QVariantMap &) { seen << "first"; });
    NotificationObservation second(center, "sessionStateDidChange",
                                   [&](const QString &, const QVariantMap &info) { seen << info.value("who").toString(); });
    center.addObserver("com.dorv.meetingDetected", [&](const QString &name, const QVariantMap &) { seen << name; });

    center.post("sessionStateDidChange", {{"who", "second"}});
    EXPECT_EQ(seen, (QStringList{"first", "second"}));

    center.removeObserver(first);
    // Resetting the observation object ends its registration, as removeObserver does for a bare
    // token.
    second.reset();
    seen.clear();
    center.post("sessionStateDidChange");
    center.post("com.dorv.meetingDetected");
    EXPECT_EQ(seen, QStringList{"com.dorv.meetingDetected"});
}

TEST(NotificationCenter, ObserverMayRemoveItselfWhilePosting)
{
    NotificationCenter center;
    int calls = 0;
    // Declared before the handler, which captures it by reference: the real token is assigned
    // after the lambda is made, and a copy would still hold 0.
    NotificationCenter::Token token = 0;
    token = center.addObserver("x", [&](const QString &, const QVariantMap &) {
        ++calls;
        center.removeObserver(token);
    });
    center.post("x");
    center.post("x");
    EXPECT_EQ(calls, 1);
}
