// The schedule form's time field driven as a user does: a click in a part, then typing.

#include "Views/DorvQml.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Searches depth first and starts with the given item itself, so the first item with this object
// name wins and nullptr means there was none. The root is dereferenced at once and must not be
// null.
QQuickItem *hourMinuteChild(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = hourMinuteChild(child, name))
            return found;
    return nullptr;
}

class HourMinuteFieldQmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The types have to be registered before the component is compiled, or its import of Dorv
        // would not resolve.
        registerDorvQml(m_engine);
        QQmlComponent component(&m_engine);
        // The handler writes each edit back into the field, as an owner would, so values carry
        // over from one edit to the next.
        component.setData("import QtQuick\nimport Dorv\n"
                          "Item { width: 200; height: 60\n"
                          "  property alias field: field\n"
                          "  property var edits: []\n"
                          "  HourMinuteField { id: field; x: 20; y: 16; hour: 6; minute: 30\n"
                          "    onEdited: (h, m) => { hour = h; minute = m; edits.push(h + \":\" + m) } }\n"
                          "}",
                          QUrl(QStringLiteral("qrc:/test/HourMinute.qml")));
        m_root.reset(component.create());
        ASSERT_TRUE(m_root) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(m_root.get());
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(200, 60);
        // This sets the visual parent only. m_root still owns the item.
        item->setParentItem(m_window->contentItem());
        m_window->show();
        m_window->requestActivate();
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        // The window is null when SetUp stopped at its assertion, since TearDown runs even then.
        if (m_window)
            m_window->hide();
        // The item goes before the window that shows it, and deferred deletions are flushed while
        // that window still exists.
        m_root.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_window.reset();
    }

    void click(QQuickItem *item)
    {
        // The point lies 80% across and halfway down: (32, 10) in a part of 40 by 20. It is mapped
        // to the scene because the event goes to the window, not to the item.
        const QPointF scene = item->mapToScene(QPointF(item->width() * 0.8, item->height() / 2));
        QMouseEvent press(QEvent::MouseButtonPress, scene, scene, scene, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, scene, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &release);
        QCoreApplication::processEvents();
    }

    void type(const QString &keys)
    {
        for (const QChar c : keys) {
            // Only digits and tab are mapped: '7' has the digit value 7 and gives Qt::Key_0 + 7,
            // which is Qt::Key_7.
            const int key = c == QLatin1Char('\t') ? Qt::Key_Tab : Qt::Key_0 + c.digitValue();
            const QString text = c == QLatin1Char('\t') ? QString() : QString(c);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            // The window passes keys to the item with active focus, so a part must be clicked
            // before typing.
            QCoreApplication::sendEvent(m_window.get(), &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(m_window.get(), &release);
        }
        QCoreApplication::processEvents();
    }

    QQuickItem *part(const char *name)
    {
        return hourMinuteChild(qobject_cast<QQuickItem *>(m_root.get()), QString::fromLatin1(name));
    }

    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_F(HourMinuteFieldQmlTest, AClickSelectsThePartAndTypingReplacesIt)
{
    // The rows run in order on one field and build on each other: the minute rows expect hour 7
    // because the third row left it there.
    const struct {
        const char *part;
        const char *typed; // "\t" leaves the field
        const char *shown;
        int hour;
        int minute;
    } cases[] = {
        {"hourMinuteField.hour", "09", "09", 9, 30},
        {"hourMinuteField.hour", "23", "23", 23, 30},
        {"hourMinuteField.hour", "7\t", "07", 7, 30},
        {"hourMinuteField.minute", "45", "45", 7, 45},
        {"hourMinuteField.minute", "5\t", "05", 7, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.part) + " " + c.typed);
        QQuickItem *field = part(c.part);
        ASSERT_TRUE(field);
        click(field);
        EXPECT_TRUE(field->hasActiveFocus());
        // The whole text must be selected, or the typed digits would be added to the old ones.
        EXPECT_EQ(field->property("selectedText").toString(), field->property("text").toString());
        type(QString::fromLatin1(c.typed));
        // A part that still has focus is left by clicking the other part, so the text and values
        // are read after the edit has ended.
        if (field->hasActiveFocus())
            click(part("hourMinuteField.hour") == field ? part("hourMinuteField.minute") : part("hourMinuteField.hour"));
        EXPECT_EQ(field->property("text").toString(), QString::fromLatin1(c.shown));
        QObject *root = m_root->property("field").value<QObject *>();
        EXPECT_EQ(root->property("hour").toInt(), c.hour);
        EXPECT_EQ(root->property("minute").toInt(), c.minute);
    }
}

} // namespace
