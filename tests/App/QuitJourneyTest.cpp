// The desktop's quit signals on the real program with each kind of surface open: a logout sends
// SIGTERM and kills what is left, so each ends the program with the clean-up of any quit. And an
// alert that opens while another program's window is in front comes in front of it, with the
// window it belongs to, while the tray menu still answers.

#include "App/JourneySupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Home, then a quick session of an app and a website, up to the helper's alert.
void launchToTheHelperAlert(Journey &journey)
{
    installJourneyApplication(journey);
    journey.launchToHome();
    if (!startQuickSessionUntilHelperAlert(journey))
        journey.fail(QStringLiteral("the helper's alert did not ask"));
}

} // namespace

TEST(Journey, SighupWithTheSignInSheetOpenEndsTheProgramCleanly)
{
    Journey journey(QStringLiteral("quit-signal-sheet"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    journey.launchToSignInSheet();
    journey.step(QStringLiteral("sign-in-sheet-open"));
    journey.endWithSignal(SIGHUP);
}

TEST(Journey, SigtermWithTheAppPickerOpenEndsTheProgramCleanly)
{
    Journey journey(QStringLiteral("quit-signal-picker"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    installJourneyApplication(journey);
    journey.launchToHome();
    journey.clickText(QStringLiteral("Quick dorv"));
    journey.typeInto(journey.waitForText(QStringLiteral("Search apps...")), QStringLiteral("Journey"));
    journey.waitForText(QStringLiteral("Journey Notes"));
    journey.step(QStringLiteral("app-picker-open"));
    journey.endWithSignal(SIGTERM);
}

TEST(Journey, SigtermWithTheAdministratorAlertOpenEndsTheProgramCleanly)
{
    Journey journey(QStringLiteral("quit-signal-administrator-alert"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    launchToTheHelperAlert(journey);
    journey.step(QStringLiteral("administrator-alert-open"));
    journey.endWithSignal(SIGTERM);
    // Ended, not answered: nothing was installed and no second alert was shown.
    EXPECT_FALSE(journey.programOutput().contains(QStringLiteral("Helper script installed successfully")));
}

TEST(Journey, SigintWithTheWebsitesAlertOpenEndsTheProgramCleanly)
{
    Journey journey(QStringLiteral("quit-signal-websites-alert"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    launchToTheHelperAlert(journey);
    journey.clickUntil(
        QStringLiteral("the helper's alert to close"),
        [](const WindowTree &tree) { return tree.widgetRow(QStringLiteral("Cancel")); },
        [](const WindowTree &tree) { return !tree.widgetRow(QStringLiteral("Continue")); });
    journey.waitFor(QStringLiteral("\"Websites Are Not Being Dorved\""),
                    [](const WindowTree &tree) { return tree.widgetRow(QStringLiteral("Not Now")); });
    journey.step(QStringLiteral("websites-alert-open"));
    journey.endWithSignal(SIGINT);
}

// Strict mode refuses the user's quit while a session runs, never the desktop's: the signal ends
// the program with the refusal's alert open, and the strict-mode watcher starts it again.
TEST(Journey, SigtermWithTheStrictModeAlertOpenEndsTheProgramAndTheWatcherStartsItAgain)
{
    Journey journey(QStringLiteral("quit-signal-strict-mode"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    launchToTheHelperAlert(journey);
    journey.clickUntil(
        QStringLiteral("the helper's alert to close"),
        [](const WindowTree &tree) { return tree.widgetRow(QStringLiteral("Continue")); },
        [](const WindowTree &tree) { return !tree.widgetRow(QStringLiteral("Continue")); });
    journey.waitForNamed(QStringLiteral("heroCard.timeLeft"));
    journey.clickText(QStringLiteral("Settings"));
    journey.click(journey.waitForNamed(QStringLiteral("strictModeSwitch")));
    journey.waitUntil(QStringLiteral("strict mode on"), [](const WindowTree &tree) {
        const auto toggle = tree.shownNamed(QStringLiteral("strictModeSwitch"));
        return toggle && toggle->data.value(QStringLiteral("checked")).toBool();
    });
    journey.waitForCopy(true);
    journey.key(QStringLiteral("ctrl+q"));
    journey.waitFor(QStringLiteral("the strict-mode alert"), [](const WindowTree &tree) -> std::optional<ShownItem> {
        for (const QJsonValue &widget : tree.widgetWindows()) {
            if (widget.toObject()
                    .value(QStringLiteral("texts"))
                    .toArray()
                    .contains(QStringLiteral("Cannot Quit During Dorving")))
                return tree.widgetRow(QStringLiteral("OK"));
        }
        return std::nullopt;
    });
    journey.step(QStringLiteral("strict-mode-alert-open"));
    const qint64 first = journey.program().pid();
    journey.endWithSignal(SIGTERM);
    journey.releaseProgram();
    journey.waitForCopy(false, first);
}

TEST(Journey, SigtermWithTheSettingsWindowOpenEndsTheProgramCleanly)
{
    Journey journey(QStringLiteral("quit-signal-settings-window"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    journey.launchToHome();
    journey.clickText(QStringLiteral("Dorv"));
    journey.click(journey.waitFor(QStringLiteral("the application menu's Settings…"), [](const WindowTree &tree) {
        return tree.shownInPopup(QStringLiteral("QQuickMenu"), QStringLiteral("Settings…"));
    }));
    journey.waitUntil(QStringLiteral("the settings window"),
                      [](const WindowTree &tree) { return tree.hasWindow(QStringLiteral("Settings")); });
    journey.clickText(QStringLiteral("Dorv Screen"), QStringLiteral("Settings"));
    journey.waitForNamed(QStringLiteral("settingsTabContent"));
    journey.step(QStringLiteral("settings-window-open"));
    journey.endWithSignal(SIGTERM);
}

TEST(Journey, SigtermWithAFileDialogOpenEndsTheProgramCleanly)
{
    Journey journey(QStringLiteral("quit-signal-file-dialog"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    journey.launchToHome();
    // The block page's picture, from the settings page's editor.
    journey.clickText(QStringLiteral("Settings"));
    journey.click(journey.waitForNamed(QStringLiteral("dorvScreenRow")));
    journey.click(journey.waitForNamed(QStringLiteral("chooseMediaButton")));
    // The dialog offers the kinds of files the editor takes.
    journey.waitUntil(QStringLiteral("the file dialog"), [](const WindowTree &tree) {
        return tree.hasItemWithTextContaining(QStringLiteral("Images and movies ("));
    });
    journey.step(QStringLiteral("file-dialog-open"));
    journey.endWithSignal(SIGTERM);
}

TEST(Journey, AlertComesOverAnotherProgramWithItsWindowAndTheTrayMenuStaysInReach)
{
    Journey journey(QStringLiteral("alert-over-another-program"));
    if (!journey.skipReason().isEmpty())
        GTEST_SKIP() << journey.skipReason().toStdString();
    for (const char *tool : {"xterm", "xwininfo", "xprop"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    }
    journey.startFromShell(QStringLiteral("exec xterm -geometry 160x50+0+0"));
    const quint32 terminal = journey.waitForServerWindow({QStringLiteral("--class"), QStringLiteral("^XTerm$")});
    launchToTheHelperAlert(journey);
    const auto mainWindow = [](const WindowTree &tree) { return tree.windowWithTitle(QStringLiteral("Dorv")); };
    const quint32 main =
        *mainWindow(journey.waitUntil(QStringLiteral("the main window's X window"),
                                      [&](const WindowTree &tree) { return mainWindow(tree).has_value(); }));

    // Once the alert is answered, the helper's installation takes a while and then fails, as an
    // administrator's prompt that was waited on and refused: the simulated system's sudoers
    // check, written at each start.
    QDirIterator tools(journey.home().path("data"), {QStringLiteral("visudo")}, QDir::Files,
                       QDirIterator::Subdirectories);
    if (!tools.hasNext())
        journey.fail(QStringLiteral("the simulated system's visudo was not found"));
    QFile visudo(tools.next());
    if (!visudo.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        visudo.write("#!/bin/sh\nsleep 8\necho 'refused' >&2\nexit 1\n") < 0)
        journey.fail(QStringLiteral("the simulated visudo could not be written"));
    visudo.close();
    journey.clickUntil(
        QStringLiteral("the helper's alert to close"),
        [](const WindowTree &tree) { return tree.widgetRow(QStringLiteral("Continue")); },
        [](const WindowTree &tree) { return !tree.widgetRow(QStringLiteral("Continue")); });

    // Meanwhile the user works in a terminal over Dorv's window.
    journey.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(terminal)});
    journey.waitUntil(QStringLiteral("the terminal over Dorv's window"),
                      [&](const WindowTree &) { return journey.stackedAbove(terminal, main); });
    journey.xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("60"), QStringLiteral("300"),
                     QStringLiteral("click"), QStringLiteral("1")});
    journey.type(QStringLiteral("ls"));

    // The failure's alert opens in front of the terminal, with its window under it.
    const auto alertWindow = [](const WindowTree &tree) {
        const std::optional<quint32> notNow = tree.widgetWindowWithRow(QStringLiteral("Not Now"));
        return notNow ? notNow : tree.widgetWindowWithRow(QStringLiteral("OK"));
    };
    const quint32 alert = *alertWindow(journey.waitUntil(
        QStringLiteral("the failure's alert"), [&](const WindowTree &tree) { return alertWindow(tree).has_value(); }));
    journey.waitUntil(QStringLiteral("the alert and its window over the terminal"), [&](const WindowTree &) {
        return journey.stackedAbove(alert, main) && journey.stackedAbove(main, terminal);
    });
    journey.step(QStringLiteral("alert-over-terminal"));

    // Back to the terminal; the alert stays open behind it.
    journey.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(terminal)});
    journey.waitUntil(QStringLiteral("the terminal over the alert"),
                      [&](const WindowTree &) { return journey.stackedAbove(terminal, alert); });
    journey.step(QStringLiteral("alert-behind-terminal"));

    // The tray's menu opens beside the open alert and brings the window forward with its alert.
    journey.chooseFromTrayMenu(QStringLiteral("Open Dorv"));
    journey.waitUntil(QStringLiteral("the window and its alert over the terminal"), [&](const WindowTree &) {
        return journey.stackedAbove(alert, main) && journey.stackedAbove(main, terminal);
    });
    journey.step(QStringLiteral("window-and-alert-from-tray"));

    // A logout with the alert open.
    journey.endWithSignal(SIGTERM);
}
