#pragma once

#include "Core/Services/FirebaseBackendService.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SystemLog.h"
#include "Support/DocumentDatabaseTestSupport.h"
#include "Support/TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

// A backend service on a database file in a temporary folder, a simulated sign-in client, a
// virtual main loop and a recording system log.
class BackendFixture : public ::testing::Test {
protected:
    void SetUp() override { SystemLog::setShared(&m_log); }
    void TearDown() override { SystemLog::setShared(nullptr); }

    QString databaseFile() const { return m_folder.file(QStringLiteral("clouddb.sqlite")); }

    // A second client on the same file: "the phone".
    std::unique_ptr<SqliteDocumentDatabase> openPhone()
    {
        return std::make_unique<SqliteDocumentDatabase>(databaseFile());
    }

    // Runs the main loop until the flag is set by a completion.
    void waitFor(const bool &done)
    {
        ASSERT_TRUE(m_loop.waitUntil([&] { return done; }));
    }

    // The structured log's lines without their "[File.cpp:line] " prefix.
    QStringList logLines() const
    {
        static const QRegularExpression location(QStringLiteral("^\\[[^\\]]+:\\d+\\] "));
        QStringList lines;
        for (const SystemLog::Record &record : m_log.records())
            lines << QString(record.text).remove(location);
        return lines;
    }

    TestFolder m_folder;
    SimulatedClock m_clock;
    SimulatedMainLoop m_loop{&m_clock};
    SqliteDocumentDatabase m_db{databaseFile()};
    SimulatedAuthClient m_auth;
    RecordingSystemLog m_log;
};
