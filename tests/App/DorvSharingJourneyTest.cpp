// The sharing tab on the real program: its page, then the sheet that adds a website to mask.

#include "App/JourneySupport.h"

#include <gtest/gtest.h>

TEST(Journey, SharingTabAddsAWebsiteToMaskThroughItsSheet)
{
    Journey journey(QStringLiteral("dorv-sharing"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    journey.launchToHome();

    journey.clickText(QStringLiteral("Dorv Sharing"));
    journey.waitForText(QStringLiteral("Mask apps and websites during screen sharing"));
    journey.waitForText(QStringLiteral("0 apps, 0 websites"));
    journey.step(QStringLiteral("sharing-page"));

    journey.click(journey.waitForNamed(QStringLiteral("dorvSharing.manage")));
    journey.waitForText(QStringLiteral("Manage Masked Apps & Websites"));
    // The entry keeps the path and drops one scheme, one "www." and the last "/".
    journey.typeInto(journey.waitForNamed(QStringLiteral("addMaskedAppsAndSitesView.websiteField")),
                     QStringLiteral("https://www.example.org/private/"));
    journey.click(journey.waitForNamed(QStringLiteral("addMaskedAppsAndSitesView.addWebsite")));
    journey.waitForText(QStringLiteral("example.org/private"));
    journey.waitForText(QStringLiteral("1 masked"));
    journey.step(QStringLiteral("sharing-sheet-website-added"));

    journey.click(journey.waitForNamed(QStringLiteral("addMaskedAppsAndSitesView.done")));
    journey.waitUntilTextGone(QStringLiteral("Manage Masked Apps & Websites"));
    journey.waitForText(QStringLiteral("0 apps, 1 websites"));
    journey.waitForText(QStringLiteral("example.org/private"));
    journey.step(QStringLiteral("sharing-page-with-website"));
    journey.quitProgram();
}
