#include "Platform/Clock.h"
#include "Views/DorvQml.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>
#include <memory>

namespace {

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

class ScheduleQmlTest : public ::testing::Test {
protected:
    void SetUp() override { registerDorvQml(m_engine); }

    std::unique_ptr<QObject> build(const QString &body, const QVariantMap &properties = {})
    {
        QQmlComponent component(&m_engine);
        component.setData(("import QtQuick\nimport Dorv\n" + body).toUtf8(), QUrl(QStringLiteral("qrc:/test/S.qml")));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    QQmlEngine m_engine;
};

TEST_F(ScheduleQmlTest, TheFormShowsTheSectionsOfItsTrigger)
{
    SimulatedClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc()));
    MacAddScheduleViewModel form(clock, {}, std::nullopt, {});
    auto view = build(QStringLiteral("MacAddScheduleView { }"), {{QStringLiteral("form"), QVariant::fromValue(&form)}});
    auto *root = qobject_cast<QQuickItem *>(view.get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->width(), 600);
    EXPECT_EQ(root->height(), 700);
    QQuickItem *duration = findItem(root, QStringLiteral("macAddSession.durationSection"));
    ASSERT_NE(duration, nullptr);
    EXPECT_TRUE(duration->isVisible());
    form.setTriggerType(TriggerType::limit);
    EXPECT_FALSE(duration->isVisible());
    EXPECT_TRUE(findItem(root, QStringLiteral("macAddSession.usageLimitNote"))->isVisible());
}

TEST_F(ScheduleQmlTest, ADatePickerLeavesADateBeforeItsMinimumAlone)
{
    const QDate old(2025, 1, 6);
    auto picker = build(QStringLiteral("DateOnlyPicker { property int picks: 0; onPicked: picks++ }"),
                        {{QStringLiteral("date"), QDateTime(old.startOfDay())},
                         {QStringLiteral("minimumDate"), QDateTime(QDate(2026, 3, 2).startOfDay())}});
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->property("date").toDateTime().date(), old);
    EXPECT_EQ(picker->property("picks").toInt(), 0);
    const auto allowed = [&](const QDate &day) {
        QVariant result;
        QMetaObject::invokeMethod(picker.get(), "allowed", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, QVariant(QDateTime(day.startOfDay()))));
        return result.toBool();
    };
    EXPECT_FALSE(allowed(QDate(2026, 3, 1)));
    EXPECT_TRUE(allowed(QDate(2026, 3, 2)));
}

} // namespace
