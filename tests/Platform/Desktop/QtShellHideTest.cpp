#include "Platform/Desktop/QtShell.h"

#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

TEST(QtShellApplicationHide, HideTakesTheShownWindowsAndUnhideBringsBackOnlyThose)
{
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
    shell.unhide();
    EXPECT_FALSE(shown.isVisible());
}
