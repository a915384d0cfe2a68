/*
 * Checks that the manager republishes the system's accessibility trust: it reads the value when
 * created and again on refresh(), and subscribers hear the current value at once and later only
 * real changes.
 */
#include "Core/Managers/AccessibilityManager.h"
#include "Platform/AccessibilityTrust.h"

#include <QList>
#include <gtest/gtest.h>

TEST(AccessibilityManager, PublisherGivesTheCurrentValueThenEachChange)
{
    SimulatedAccessibilityTrust trust(false);
    AccessibilityManager manager(trust);
    QList<bool> seen;
    QObject context;
    manager.subscribeIsGranted(&context, [&](bool granted) { seen << granted; });
    EXPECT_EQ(seen, QList<bool>{false});

    // Four refreshes follow the subscription but only two find a different value, so the list
    // grows from one entry to three.
    manager.refresh();
    trust.setTrusted(true);
    manager.refresh();
    manager.refresh();
    trust.setTrusted(false);
    manager.refresh();
    EXPECT_EQ(seen, (QList<bool>{false, true, false}));
}

TEST(AccessibilityManager, TrustedAtCreation_IsGrantedAtOnce)
{
    SimulatedAccessibilityTrust trust(true);
    AccessibilityManager manager(trust);
    EXPECT_TRUE(manager.isGranted());
    QList<bool> seen;
    {
        QObject context;
        manager.subscribeIsGranted(&context, [&](bool granted) { seen << granted; });
    }
    trust.setTrusted(false);
    manager.refresh();
    // The subscription ended with its context.
    EXPECT_EQ(seen, QList<bool>{true});
    EXPECT_FALSE(manager.isGranted());
}
