/*
 * Checks two pieces of the Qt shell: hiding and unhiding the application's windows, and the style
 * hints of the dark widget style. The window test drives real QWindow objects through
 * QtShellApplication and reads their visibility back.
 */
#include "Platform/Desktop/QtShell.h"

#include <QGuiApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

TEST(QtShellApplicationHide, HideTakesTheShownWindowsAndUnhideBringsBackOnlyThose)
{
    // The cast gives null when the test program runs on a plain QCoreApplication, which can't show
    // windows.
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    QtShellApplication shell(*application);
    QWindow shown;
    shown.resize(200, 100);
    shown.show();
    QWindow neverShown;
    neverShown.resize(200, 100);

    shell.hide();
    EXPECT_FALSE(shown.isVisible());

    shell.unhide();
    EXPECT_TRUE(shown.isVisible());
    EXPECT_FALSE(neverShown.isVisible());

    // A second unhide has nothing left to bring back.
    shown.hide();
    // The window was hidden directly, not through the shell, and the earlier unhide used up what
    // the shell had remembered, so it must stay hidden.
    shell.unhide();
    EXPECT_FALSE(shown.isVisible());
}

TEST(DarkWidgetStyle, DisabledTextIsDrawnOnceWithoutAnEtchedCopy)
{
    std::unique_ptr<QStyle> style(makeDarkWidgetStyle());
    EXPECT_EQ(style->styleHint(QStyle::SH_EtchDisabledText), 0);
    EXPECT_EQ(style->styleHint(QStyle::SH_DitherDisabledText), 0);
    // Fusion itself draws the raised copy; otherwise its answers stay.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    // Shows that the zero above comes from the dark style and not from its base.
    EXPECT_NE(fusion->styleHint(QStyle::SH_EtchDisabledText), 0);
    EXPECT_EQ(style->styleHint(QStyle::SH_Menu_MouseTracking), fusion->styleHint(QStyle::SH_Menu_MouseTracking));
}
