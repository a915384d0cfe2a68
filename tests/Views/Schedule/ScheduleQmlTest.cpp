/*
 * Builds the schedule form and its date picker from QML text and checks them against the view
 * model they show. Most tests share a fixture whose clock stands at 2 March 2026, 09:00 UTC; they
 * change the view model or a field found by its object name, then read the other side. Nothing
 * spins an event loop: property writes and invoked signals take effect at once. The last test
 * makes its own engine and form, because these must live inside a changed local time zone.
 */
#include "Platform/Runtime/Clock.h"
#include "Views/DorvQml.h"
#include "Views/Schedule/MacAddScheduleViewModel.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QValidator>
#include <gtest/gtest.h>
#include <ctime>
#include <limits>
#include <memory>

namespace {

// Searches depth first and tests the root itself before its children, so the first match in child
// order wins. Only visual children are followed, hidden ones included. The root is dereferenced at
// once and must not be null, while a name that is not found gives null.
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
        // The component is needed only while the object is made, but the engine must outlive what
        // is returned.
        QQmlComponent component(&m_engine);
        component.setData(("import QtQuick\nimport Dorv\n" + body).toUtf8(), QUrl(QStringLiteral("qrc:/test/S.qml")));
        // Initial properties are set before the bindings first run, so a view that reads its form
        // never sees it missing.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        // A fatal assertion cannot be used in a function that returns a value, so a failed build
        // gives null and the caller has to check for it.
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    // A new schedule's form, shown at its size.
    QQuickItem *showForm()
    {
        // The fixture keeps ownership and the caller gets a plain pointer, which a second call
        // would leave dangling.
        m_formView = build(QStringLiteral("MacAddScheduleView { }"), {{QStringLiteral("form"), QVariant::fromValue(&form)}});
        return qobject_cast<QQuickItem *>(m_formView.get());
    }

    // The order of these members matters. The form is built from the clock above it, and
    // destruction runs backwards: the view goes first, while the form it is bound to and the
    // engine it runs in still exist.
    QQmlEngine m_engine;
    SimulatedClock clock {QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc())};
    MacAddScheduleViewModel form {clock, {}, std::nullopt, {}};

private:
    std::unique_ptr<QObject> m_formView;
};

TEST_F(ScheduleQmlTest, TheFormShowsTheSectionsOfItsTrigger)
{
    QQuickItem *root = showForm();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->width(), 600);
    EXPECT_EQ(root->height(), 700);
    QQuickItem *duration = findItem(root, QStringLiteral("macAddSession.durationSection"));
    ASSERT_NE(duration, nullptr);
    EXPECT_TRUE(duration->isVisible());
    // Only the view model is changed here; the view has to follow through its bindings.
    form.setTriggerType(TriggerType::limit);
    EXPECT_FALSE(duration->isVisible());
    EXPECT_TRUE(findItem(root, QStringLiteral("macAddSession.usageLimitNote"))->isVisible());
}

TEST_F(ScheduleQmlTest, TypedNumbersStayWithin32BitsAndTheRules)
{
    QQuickItem *root = showForm();
    ASSERT_NE(root, nullptr);
    // Setting the text from code does not send editingFinished, as leaving the field would, so the
    // signal is raised by hand to make the form take the value. The assertion inside leaves only
    // this lambda, not the test.
    const auto type = [&](const QString &field, const QString &text) {
        QQuickItem *item = findItem(root, field);
        ASSERT_NE(item, nullptr) << field.toStdString();
        item->setProperty("text", text);
        QMetaObject::invokeMethod(item, "editingFinished");
    };
    // The rows run in order on one form. "99999999999" does not fit in 32 bits and ends at
    // 2147483647, and zero or less ends at 1. The last three rows expect 45 only because the row
    // "45" came just before them.
    const struct {
        const char *typed;
        int duration;
    } durations[] = {{"99999999999", std::numeric_limits<int>::max()},
                     {"-99999999999", 1},
                     {"0", 1},
                     {"45", 45},
                     // Not numbers: the value stays and the field shows it again.
                     {"-", 45},
                     {"1,5", 45},
                     {"", 45}};
    for (const auto &c : durations) {
        type(QStringLiteral("macAddSession.durationValueField"), QString::fromLatin1(c.typed));
        EXPECT_EQ(form.durationValue(), c.duration) << c.typed;
        // The field shows the number in the default locale's format, which may group digits, so
        // the expected text is made the same way.
        EXPECT_EQ(findItem(root, QStringLiteral("macAddSession.durationValueField"))->property("text").toString(),
                  QLocale().toString(c.duration))
            << c.typed;
    }
    form.setTriggerType(TriggerType::limit);
    // Minutes are held between 1 and 360, so 500 becomes 360 and 0 becomes 1. The row with 90 has
    // to stay last, as the note checked after the loop names that value.
    const struct {
        const char *typed;
        int limit;
    } limits[] = {{"0", 1}, {"500", 360}, {"99999999999", 360}, {"-99999999999", 1}, {"90", 90}};
    for (const auto &c : limits) {
        type(QStringLiteral("macAddSession.usageLimitField"), QString::fromLatin1(c.typed));
        EXPECT_EQ(form.usageLimitValue(), c.limit) << c.typed;
    }
    EXPECT_TRUE(form.usageLimitNote().contains(QStringLiteral("After 90 minutes")));
}

TEST_F(ScheduleQmlTest, TheNumberFieldsTakeDigitsAndTheLocalesSeparatorsOnly)
{
    QQuickItem *root = showForm();
    ASSERT_NE(root, nullptr);
    // This hides the duration section, but its field is still found, because the search also
    // enters hidden items.
    form.setTriggerType(TriggerType::limit);
    for (const char *name : {"macAddSession.durationValueField", "macAddSession.usageLimitField"}) {
        QQuickItem *field = findItem(root, QString::fromLatin1(name));
        ASSERT_NE(field, nullptr) << name;
        auto *validator = field->property("validator").value<QValidator *>();
        ASSERT_NE(validator, nullptr) << name;
        // The validator judges characters, not range: "-1" is acceptable here and is raised to 1
        // only when editing ends. A letter makes the text invalid.
        const struct {
            QString typed;
            QValidator::State state;
        } cases[] = {{QStringLiteral("45"), QValidator::Acceptable},
                     {QStringLiteral("-1"), QValidator::Acceptable},
                     {QStringLiteral("1,500"), QValidator::Acceptable},
                     {QStringLiteral("1\u00a0500"), QValidator::Acceptable},
                     {QStringLiteral("4a"), QValidator::Invalid}};
        // Each case is copied because validate takes the text and the position by reference and
        // may change both.
        for (auto c : cases) {
            int position = int(c.typed.size());
            EXPECT_EQ(validator->validate(c.typed, position), c.state) << name << " " << c.typed.toStdString();
        }
    }
}

TEST_F(ScheduleQmlTest, ADatePickerLeavesADateBeforeItsMinimumAlone)
{
    const QDate old(2025, 1, 6);
    // The added counter goes up with each picked signal, so zero shows that building the picker
    // did not choose another day in place of the old one.
    auto picker = build(QStringLiteral("DateOnlyPicker { property int picks: 0; onPicked: picks++ }"),
                        {{QStringLiteral("date"), QDateTime(old.startOfDay())},
                         {QStringLiteral("minimumDate"), QDateTime(QDate(2026, 3, 2).startOfDay())}});
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->property("date").toDateTime().date(), old);
    EXPECT_EQ(picker->property("picks").toInt(), 0);
    // A QML function without declared types takes and returns QVariant, so both the argument and
    // the result are wrapped.
    const auto allowed = [&](const QDate &day) {
        QVariant result;
        QMetaObject::invokeMethod(picker.get(), "allowed", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, QVariant(QDateTime(day.startOfDay()))));
        return result.toBool();
    };
    // The minimum day itself is allowed; the day before it is not.
    EXPECT_FALSE(allowed(QDate(2026, 3, 1)));
    EXPECT_TRUE(allowed(QDate(2026, 3, 2)));
}

// The process's local time zone for one scope.
class LocalZone {
public:
    // An unset variable and an empty one both read as an empty array, so whether it was set is
    // kept apart. Both members are read before the body overwrites the variable.
    explicit LocalZone(const char *zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it last read, so it has to be told to read the variable
        // again, here and after the old value is restored.
        tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

TEST(ScheduleQmlZoneTest, ADatePickerWestOfGreenwichShowsAndPicksTheDayItIsGiven)
{
    // Declared first so that it is destroyed last, after the view and the engine. New York is five
    // hours behind UTC on this date, so midnight UTC on 1 March is still 19:00 on 28 February
    // there, and a day read in local time would come out one too early.
    const LocalZone zone("America/New_York");
    QQmlEngine engine;
    registerDorvQml(engine);
    // 15:00 UTC is 10:00 in New York, so today is 1 March in both zones and the expected day is
    // not in doubt.
    SimulatedClock clock(QDateTime(QDate(2026, 3, 1), QTime(15, 0), QTimeZone::utc()));
    MacAddScheduleViewModel form(clock, {}, std::nullopt, {});
    form.setRepeatOption(RepeatOption::daily);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Dorv\nMacAddScheduleView { }", QUrl(QStringLiteral("qrc:/test/Z.qml")));
    std::unique_ptr<QObject> view(component.createWithInitialProperties({{QStringLiteral("form"), QVariant::fromValue(&form)}}));
    ASSERT_TRUE(view) << component.errorString().toStdString();
    QQuickItem *picker = findItem(qobject_cast<QQuickItem *>(view.get()), QStringLiteral("macAddSession.startDate"));
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(form.property("startDate").toDate(), QDate(2026, 3, 1));

    QQuickItem *label = findItem(picker, QStringLiteral("dateOnlyPicker.text"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("text").toString(), QLocale().toString(QDate(2026, 3, 1), QLocale::ShortFormat));
    QMetaObject::invokeMethod(picker, "openPopup");
    EXPECT_EQ(picker->property("shownMonth").toInt(), 2); // March
    EXPECT_EQ(picker->property("shownYear").toInt(), 2026);

    const auto call = [&](const char *function, const QDate &day) {
        QVariant result;
        QMetaObject::invokeMethod(picker, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, QVariant(day)));
        return result;
    };
    EXPECT_TRUE(call("allowed", QDate(2026, 3, 1)).toBool());
    // The day before the clock's today is refused.
    EXPECT_FALSE(call("allowed", QDate(2026, 2, 28)).toBool());
    // A day of the month grid arrives as the start of that day in UTC.
    call("choose", QDate(2026, 3, 20));
    EXPECT_EQ(form.property("startDate").toDate(), QDate(2026, 3, 20));
    // A choice before the minimum is ignored, so the 20 March picked above stays.
    call("choose", QDate(2026, 2, 20));
    EXPECT_EQ(form.property("startDate").toDate(), QDate(2026, 3, 20));
}

} // namespace
