// The Help tab as a user meets it: the common questions, a typed question, the end-session
// request and clearing the conversation, in the real window.

#include "App/JourneySupport.h"

#include <gtest/gtest.h>

TEST(Journey, HelpAnswersFromTheArticlesAndClears)
{
    Journey journey(QStringLiteral("help"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    journey.launchToHome();

    journey.click(journey.waitForNamed(QStringLiteral("macMainView.tab.Help")));
    journey.waitForText(QStringLiteral("Common questions"));
    journey.waitForText(QStringLiteral("Answers come from Dorv's help articles; no AI model runs on this device."));
    journey.step(QStringLiteral("help-questions"));

    // A catalogue question is answered from the catalogue.
    journey.clickText(QStringLiteral("How do I start a focus session?"));
    journey.waitUntil(QStringLiteral("the article's answer"), [](const WindowTree &tree) {
        return tree.hasItemWithTextContaining(QStringLiteral("press and hold the Quick Dorv tile"));
    });
    journey.waitUntilTextGone(QStringLiteral("Common questions"));
    journey.step(QStringLiteral("help-answer"));

    // A typed question, sent with Return.
    journey.typeInto(journey.waitForNamed(QStringLiteral("chatView.input")),
                     QStringLiteral("How do I unlock Dorv Input?"));
    journey.key(QStringLiteral("Return"));
    journey.waitUntil(QStringLiteral("the typed question's answer"), [](const WindowTree &tree) {
        return tree.hasItemWithTextContaining(QStringLiteral("Hold both Shift keys"));
    });
    journey.step(QStringLiteral("help-typed"));

    // Clearing asks first; the questions come back.
    journey.click(journey.waitForNamed(QStringLiteral("chatView.refresh")));
    journey.waitFor(QStringLiteral("the clear dialog"), [](const WindowTree &tree) {
        return tree.shownInPopup(QStringLiteral("chatView.clearAlert"), QStringLiteral("Clear this conversation?"));
    });
    journey.step(QStringLiteral("help-clear-dialog"));
    journey.click(journey.waitFor(QStringLiteral("the Clear button"), [](const WindowTree &tree) {
        return tree.shownInPopup(QStringLiteral("chatView.clearAlert"), QStringLiteral("Clear"));
    }));
    journey.waitForText(QStringLiteral("Common questions"));

    // The one-tap request: nothing runs, so there is nothing to end.
    journey.clickText(QStringLiteral("End my focus session early"));
    journey.waitUntil(QStringLiteral("the reply to the end-session request"), [](const WindowTree &tree) {
        return tree.hasItemWithTextContaining(QStringLiteral("nothing to end"));
    });
    journey.step(QStringLiteral("help-end-request"));
    journey.quitProgram();
}
