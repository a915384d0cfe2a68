// The sharing tab on the real program: its page, the sheet that adds a website and an app to
// mask, then a screen share that masks the app's window on the display and ends.

#include "App/JourneySupport.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <iostream>

TEST(Journey, SharingTabMasksAWebsiteAndAnXtermThatAShareThenCovers)
{
    Journey journey(QStringLiteral("dorv-sharing"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    for (const char *tool : {"xterm", "xmessage", "xwininfo", "xprop"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    }
    // A terminal the user opened from a shell, with no launcher's variables: the program knows
    // it by its window and this computer's desktop entry for it.
    journey.startFromShell(QStringLiteral("exec xterm -geometry 80x20+760+440"));
    const quint32 terminal = journey.waitForServerWindow({QStringLiteral("--class"), QStringLiteral("^XTerm$")});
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

    journey.typeInto(journey.waitForNamed(QStringLiteral("addMaskedAppsAndSitesView.search")), QStringLiteral("xterm"));
    journey.click(journey.waitForNamed(QStringLiteral("addMaskedAppsAndSitesView.app.debian-xterm")));
    journey.waitUntil(QStringLiteral("an app and a website masked"), [](const WindowTree &tree) {
        int counts = 0;
        for (const ShownItem &item : tree.shownItems())
            counts += item.text() == QLatin1String("1 masked");
        return counts == 2;
    });
    journey.step(QStringLiteral("sharing-sheet-xterm-added"));

    journey.click(journey.waitForNamed(QStringLiteral("addMaskedAppsAndSitesView.done")));
    journey.waitUntilTextGone(QStringLiteral("Manage Masked Apps & Websites"));
    journey.waitForText(QStringLiteral("1 app, 1 website"));
    journey.waitForText(QStringLiteral("example.org/private"));
    journey.waitForText(QStringLiteral("XTerm"));
    journey.waitForText(QStringLiteral("Privacy Masking Off"));
    journey.step(QStringLiteral("sharing-page-with-website-and-xterm"));

    const qint64 program = journey.program().pid();
    // Only a window of the program's own, of the frame's very rectangle, directly above it masks it.
    const auto masked = [program](const ServerCovering &covering) {
        return covering.frame && covering.above && covering.above->rect == covering.frame->rect
               && covering.abovePid == program;
    };
    // A meeting app's sharing toolbar: another program's window titled as one, until the user
    // presses its "Stop sharing" button.
    QProcess &toolbar = journey.startFromShell(
        QStringLiteral("exec xmessage -geometry +520+0 -title 'Screen sharing' -buttons 'Stop sharing' "
                       "-default 'Stop sharing' 'This screen is shared'"));
    QElapsedTimer sinceStart;
    sinceStart.start();
    ServerCovering shared;
    journey.waitUntil(QStringLiteral("a mask of the program's directly above the xterm's frame"),
                      [&](const WindowTree &) { return masked(shared = journey.covering(terminal)); });
    std::cout << "[ FIGURE ] journey xterm: share start to mask mapped " << double(sinceStart.elapsed()) / 1000.0
              << " s" << std::endl;
    journey.waitForText(QStringLiteral("Privacy Masking Active"));
    journey.waitForText(QStringLiteral("SHARING"));
    journey.waitForText(QStringLiteral("Content Hidden"));
    const quint32 mask = shared.above->id;

    // Brought to the front as a taskbar does: the mask goes above it again.
    journey.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(terminal)});
    journey.waitUntil(QStringLiteral("the mask above the raised xterm"),
                      [&](const WindowTree &) { return masked(journey.covering(terminal)); });
    journey.step(QStringLiteral("share-masks-xterm"));

    const QRect before = shared.frame->rect;
    journey.xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(terminal),
                     QStringLiteral("140"), QStringLiteral("380")});
    journey.waitUntil(QStringLiteral("the same mask over the moved xterm"), [&](const WindowTree &) {
        const ServerCovering covering = journey.covering(terminal);
        return masked(covering) && covering.frame->rect.topLeft() != before.topLeft() && covering.above->id == mask;
    });
    // A masked window that moves sideways reads as a switch of workspace: the whole screen is
    // covered for a moment. The picture waits until the mask alone shows again.
    journey.waitUntil(QStringLiteral("the mask alone after the move"), [&](const WindowTree &tree) {
        int shown = 0;
        for (const ShownItem &item : tree.shownItems())
            shown += item.text() == QLatin1String("Content Hidden");
        return shown == 1 && masked(journey.covering(terminal));
    });
    journey.step(QStringLiteral("mask-follows-move"));

    const quint32 toolbarWindow =
        journey.waitForServerWindow({QStringLiteral("--name"), QStringLiteral("^Screen sharing$")});
    journey.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(toolbarWindow)});
    journey.key(QStringLiteral("Return"));
    QElapsedTimer sinceStop;
    sinceStop.start();
    if (!toolbar.waitForFinished(120000))
        journey.fail(QStringLiteral("the sharing toolbar did not close on its button"));
    journey.waitUntil(QStringLiteral("the mask gone from above the xterm"), [&](const WindowTree &) {
        const ServerCovering covering = journey.covering(terminal);
        return covering.frame && !masked(covering);
    });
    std::cout << "[ FIGURE ] journey xterm: share stop to mask gone " << double(sinceStop.elapsed()) / 1000.0 << " s"
              << std::endl;
    journey.waitForText(QStringLiteral("Privacy Masking Off"));
    journey.waitUntilTextGone(QStringLiteral("Content Hidden"));
    journey.expectAliveFor(std::chrono::seconds(5), QStringLiteral("the share's end"));
    journey.step(QStringLiteral("share-ended"));
    // Seen at each second's check while it showed, told once.
    EXPECT_EQ(journey.programOutput().count(QStringLiteral("Sharing toolbar detected: 'Screen sharing'")), 1)
        << journey.programOutput().right(4000).toStdString();
    journey.quitProgram();
}
