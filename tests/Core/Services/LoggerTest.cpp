/*
 * Checks what Logger passes on to the system log: the "[file:line] function - message" layout, the
 * record type and the fixed subsystem and category. The fixture installs a recording log as the
 * shared one, so Logger's static calls land in m_log, where the tests read them back.
 */
#include "Core/Services/Logger.h"
#include "Platform/Runtime/SystemLog.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { SystemLog::setShared(&m_log); }
    // m_log is destroyed with the fixture, so the shared pointer must not keep pointing at it.
    void TearDown() override { SystemLog::setShared(nullptr); }

    RecordingSystemLog m_log;
};

} // namespace

TEST_F(LoggerTest, SuccessWritesFileLineFunctionAndMessageAsInfo)
{
    // The file argument is cut to its last path component, so this path is logged as plain F.
    Logger::success(QStringLiteral("M"), QStringLiteral("/Users/dev/dorv/Sources/F"), QStringLiteral("G"), 42);

    const auto records = m_log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subsystem, "com.jqv.dorv");
    EXPECT_EQ(records[0].category, "app");
    EXPECT_EQ(records[0].type, SystemLog::Type::Info);
    EXPECT_EQ(records[0].text, "[F:42] G - M");
}

TEST_F(LoggerTest, CallSiteIsTakenFromTheCaller)
{
    // The expected line is this one plus 1, so the warning call must stay directly below it.
    const auto here = std::source_location::current();
    Logger::warning(QStringLiteral("disk nearly full"));

    const auto records = m_log.records();
    ASSERT_EQ(records.size(), 1u);
    const QString expected = QStringLiteral("[LoggerTest.cpp:%1] %2 - disk nearly full")
                                 .arg(here.line() + 1)
                                 .arg(QString::fromUtf8(here.function_name()));
    EXPECT_EQ(records[0].text, expected);
}

TEST_F(LoggerTest, EachLevelWritesItsSystemLogTypeWithoutTheLevelMark)
{
    struct Case {
        const char *name;
        std::function<void(const QString &)> call;
        SystemLog::Type type;
    };
    const Case cases[] = {
        {"info", [](const QString &m) { Logger::info(m); }, SystemLog::Type::Info},
        {"debug", [](const QString &m) { Logger::debug(m); }, SystemLog::Type::Debug},
        {"warning", [](const QString &m) { Logger::warning(m); }, SystemLog::Type::Default},
        {"success", [](const QString &m) { Logger::success(m); }, SystemLog::Type::Info},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps the records of earlier rows, so a row is checked by the growth of one and
        // by the last record.
        const size_t before = m_log.records().size();
        c.call(QStringLiteral("hello"));
        const auto records = m_log.records();
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(records.back().type, c.type);
        EXPECT_TRUE(records.back().text.endsWith(QStringLiteral(" - hello")));
        // The level shows in the record type, so its symbol must not be repeated in the text.
        for (const char *mark : {"ℹ️", "🔍", "⚠️", "✅"})
            EXPECT_FALSE(records.back().text.contains(QString::fromUtf8(mark)));
    }
}

TEST_F(LoggerTest, LongMessageReachesTheSystemLogWhole)
{
    // The END marker sits after 6000 characters, so a message cut short anywhere would fail the
    // comparison.
    const QString message = QString(6000, QLatin1Char('x')) + QStringLiteral("END");
    Logger::debug(message, QStringLiteral("Service.cpp"), QStringLiteral("fetch"), 7);

    const auto records = m_log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, QStringLiteral("[Service.cpp:7] fetch - ") + message);
}
