// The kit's menus, fields, alerts and the sign-in sheet in the theme, in a window of their own.

#include "Views/DorvQml.h"
#include "Views/Kit/Theme.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Returns the first match in depth-first order, the given item included. Names such as
// kitMenuItem.title may occur once per entry, so the search for one has to start at the entry it
// belongs to.
QQuickItem *themeChild(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = themeChild(child, name))
            return found;
    return nullptr;
}

class KitThemeQmlTest : public ::testing::Test {
protected:
    void SetUp() override { registerDorvQml(m_engine); }

    void TearDown() override
    {
        if (m_window)
            m_window->hide();
        // The root item is deleted before the window that displays it, and pending deferred
        // deletions run while the window is still there.
        m_root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_window.reset();
    }

    // Puts the given QML inside a 1000 by 700 item and shows it in a window of the same size, so
    // item and scene coordinates agree. A failure is recorded with the component's error text and
    // returned as nullptr, because ASSERT macros cannot be used in a function that returns a
    // value. Callers assert on the result before going on.
    QQuickItem *show(const QString &body)
    {
        QQmlComponent component(&m_engine);
        component.setData(
            ("import QtQuick\nimport QtQuick.Controls\nimport Dorv\nItem { width: 1000; height: 700\n" + body + "\n}")
                .toUtf8(),
            QUrl(QStringLiteral("qrc:/test/KitTheme.qml")));
        m_root.reset(component.create());
        EXPECT_TRUE(m_root) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(m_root.get());
        if (!item)
            return nullptr;
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1000, 700);
        // Only the visual parent changes here. m_root keeps ownership, which is why TearDown
        // resets it separately.
        item->setParentItem(m_window->contentItem());
        m_window->show();
        QCoreApplication::processEvents();
        return item;
    }

    // Popups of Qt Quick Controls are shown in the window's overlay, outside the test's root item,
    // so the search begins at the window's content item. It needs the window that show creates.
    QQuickItem *overlayChild(const QString &name) { return themeChild(m_window->contentItem(), name); }

    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_F(KitThemeQmlTest, AMenuShowsIconsADividerAndARedDelete)
{
    QQuickItem *root =
        show(QStringLiteral("KitMenu { objectName: \"menu\"\n"
                            "  entries: [{ action: \"edit\", title: \"Edit\", icon: \"pencil\" }, { action: "
                            "\"divider\", title: \"\", icon: \"\" },\n"
                            "            { action: \"delete\", title: \"Delete\", icon: \"trash\" }] }"));
    ASSERT_TRUE(root);
    // findChild follows QObject parents instead of visual ones, so it also finds an object that is
    // not among the root's child items.
    QObject *menu = m_root->findChild<QObject *>(QStringLiteral("menu"));
    ASSERT_TRUE(menu);
    QMetaObject::invokeMethod(menu, "open");
    QCoreApplication::processEvents();
    // The divider has no text colour to compare. Its row leaves the loop after the height check,
    // so the empty colour is never read.
    const struct {
        const char *entry;
        bool enabled;
        QColor text;
    } entries[] = {
        {"kitMenu.edit", true, Theme::textPrimary()},
        {"kitMenu.divider", false, {}},
        {"kitMenu.delete", true, Theme::systemRed()},
    };
    for (const auto &e : entries) {
        SCOPED_TRACE(e.entry);
        QQuickItem *item = overlayChild(QString::fromLatin1(e.entry));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->isEnabled(), e.enabled);
        if (!e.enabled) {
            EXPECT_LT(item->height(), 12);
            continue;
        }
        QQuickItem *title = themeChild(item, QStringLiteral("kitMenuItem.title"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->property("color").value<QColor>(), e.text);
        EXPECT_FALSE(item->property("iconName").toString().isEmpty());
    }
    QMetaObject::invokeMethod(menu, "close");
}

TEST_F(KitThemeQmlTest, AFieldIsLightOnDarkAndAnAlertCentresItsButtonLabels)
{
    // Both dialogs are presented from the start, so no click is needed to open them. Their four
    // button titles differ, which keeps each look-up by name clear while both are open.
    QQuickItem *root = show(QStringLiteral(
        "KitTextField { objectName: \"field\"; width: 200; text: \"Focus\" }\n"
        "KitTextArea { objectName: \"area\"; y: 40; width: 200; height: 80; text: \"Two\\nlines\" }\n"
        "AlertDialog { objectName: \"alert\"; presented: true; title: \"Delete Session\"; message: \"Sure?\"\n"
        "  buttons: [{ title: \"Cancel\", role: \"cancel\" }, { title: \"Delete\", role: \"destructive\" }] }\n"
        "KitAlert { objectName: \"kitAlert\"; presented: true; title: \"Sign Out\"; cancelTitle: \"No\"\n"
        "  confirmTitle: \"Sign Out\"; destructive: true }"));
    ASSERT_TRUE(root);
    for (const char *name : {"field", "area"}) {
        SCOPED_TRACE(name);
        QQuickItem *field = themeChild(root, QString::fromLatin1(name));
        ASSERT_TRUE(field);
        EXPECT_EQ(field->property("color").value<QColor>(), Theme::textPrimary());
        auto *background = field->property("background").value<QQuickItem *>();
        ASSERT_TRUE(background);
        // Lightness runs from 0 for black to 1 for white. A limit instead of an exact colour lets
        // the theme's dark shade change a little.
        EXPECT_LT(background->property("color").value<QColor>().lightnessF(), 0.3);
    }

    // The dialogs get another round of events before their buttons are looked up and measured.
    QCoreApplication::processEvents();
    for (const char *name :
         {"alert.button.Cancel", "alert.button.Delete", "alert.button.No", "alert.button.Sign Out"}) {
        SCOPED_TRACE(name);
        QQuickItem *button = overlayChild(QString::fromLatin1(name));
        ASSERT_TRUE(button);
        QQuickItem *label = themeChild(button, QStringLiteral("kitButton.label"));
        ASSERT_TRUE(label);
        EXPECT_GT(button->width(), label->width() + 30); // the 110-point minimum
        // Only x matters, so y is left at 0. A label 40 wide in a button 110 wide has to start at
        // 35, which puts its centre at 55, half of 110.
        const QPointF labelCentre = label->mapToItem(button, QPointF(label->width() / 2, 0));
        EXPECT_NEAR(labelCentre.x(), button->width() / 2, 1);
    }
}

TEST_F(KitThemeQmlTest, TheSignInSheetDimsTheWholeWindowFromItsColumn)
{
    // The sheet sits in a column 560 wide that starts at x = 220, and a small QtObject stands in
    // for the session with a pending request and the two functions.
    QQuickItem *root = show(QStringLiteral("Item { x: 220; width: 560; height: 700\n"
                                           "  LocalSignInSheet { objectName: \"signIn\"\n"
                                           "    session: QtObject { property bool pending: true; function cancel() {} "
                                           "function continueSignIn() {} } } }"));
    ASSERT_TRUE(root);
    QQuickItem *sheet = overlayChild(QStringLiteral("signIn"));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    QQuickItem *cover = overlayChild(QStringLiteral("signInSheet.cover"));
    ASSERT_TRUE(cover);
    EXPECT_TRUE(cover->isVisible());
    // Compared in scene coordinates: a cover that filled only its column would give (220, 0, 560,
    // 700) instead of the whole window.
    EXPECT_EQ(cover->mapRectToScene(QRectF(0, 0, cover->width(), cover->height())), QRectF(0, 0, 1000, 700));
}

} // namespace
