// The program opens the cloud database client through its library, loaded at run time; without
// the library every call fails as unavailable and the log says why.
#include "Platform/Cloud/FirestoreModule.h"
#include "Platform/Runtime/Console.h"
#include "Support/DocumentDatabaseTestSupport.h"
#include "Support/FirestoreEmulatorSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Picks a local port that was free when asked, so no server is expected to answer there; when none
// is found, port 1 stands in.
FirestoreDocumentDatabase::Options unreachableFirestoreOptions()
{
    const auto port = FirestoreEmulator::freePort();
    return FirestoreEmulator::ownerOptions(QStringLiteral("127.0.0.1:%1").arg(port.value_or(1)),
                                           QStringLiteral("nowhere"));
}

// A refused connection and a missing library both end as Unavailable, so the error code can't tell
// them apart. The cast to the concrete class and the console lines do.
TEST(FirestoreModule, OpensTheClientFromItsLibraryWithItsLinesOnTheProgramsConsole)
{
    ConsoleRecorder console;
    std::unique_ptr<DocumentDatabase> db = openFirestoreDocumentDatabase(unreachableFirestoreOptions());
    ASSERT_NE(dynamic_cast<FirestoreDocumentDatabase *>(db.get()), nullptr);
    EXPECT_EQ(DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 1}})->code, DocumentError::Code::Unavailable);

    ListenerRecorder recorder;
    auto registration = db->addSnapshotListener(userPath, recorder.listener());
    // Waiting for the first delivery before removing the listener gives the stream time to fail,
    // which the console check below relies on.
    ASSERT_TRUE(recorder.waitForCount(1));
    registration->remove();
    EXPECT_TRUE(console.containsSubstring(QStringLiteral("[Firestore] Listen stream on users/U1 lost")));
    EXPECT_FALSE(console.containsSubstring(QStringLiteral("Cloud database unavailable")));
}

TEST(FirestoreModule, WithoutItsLibraryEveryCallFailsAsUnavailableAndTheLogSaysWhy)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString notALibrary = folder.filePath(QStringLiteral("libdorv_firestore.so"));
    {
        // The inner scope closes the file, so its text is on disk before a loader tries to open
        // it.
        QFile file(notALibrary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a library\n");
    }
    struct Case {
        const char *name;
        QStringList candidates;
        QString reason;
    };
    // With no file at the path, the log must name the library's file name; with a file that can't
    // be loaded, it must name the full path.
    const QList<Case> cases{
        {"missing", {folder.filePath(QStringLiteral("missing/libdorv_firestore.so"))},
         QStringLiteral("libdorv_firestore.so not found")},
        {"not a library", {notALibrary}, notALibrary},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case keeps the count of lines below from including the
        // previous case's line.
        ConsoleRecorder console;
        std::unique_ptr<DocumentDatabase> db = openFirestoreDocumentDatabase(unreachableFirestoreOptions(), c.candidates);
        // The caller still gets a usable object, never null, so it can make calls without checking
        // first.
        ASSERT_TRUE(db);
        EXPECT_EQ(dynamic_cast<FirestoreDocumentDatabase *>(db.get()), nullptr);
        const QStringList said = console.lines().filter(QStringLiteral("Cloud database unavailable"));
        // Counted before any database call, so the reason is logged by the opening itself.
        ASSERT_EQ(said.size(), 1);
        EXPECT_TRUE(said.front().startsWith(QStringLiteral("⚠️ [Cloud] Cloud database unavailable: ")));
        EXPECT_TRUE(said.front().contains(c.reason)) << said.front().toStdString();

        const DocumentSync::GetResult read = DocumentSync::get(*db, userPath);
        ASSERT_TRUE(read.error);
        EXPECT_EQ(read.error->code, DocumentError::Code::Unavailable);
        EXPECT_FALSE(read.snapshot);
        EXPECT_EQ(DocumentSync::set(*db, userPath, {{QStringLiteral("a"), 1}})->code, DocumentError::Code::Unavailable);
        // A transaction has to fail before its body runs, since the body would have no database to
        // read from.
        bool bodyRan = false;
        const DocumentSync::TransactionResult transaction = DocumentSync::transact(*db, [&](auto &, auto &) {
            bodyRan = true;
            return DocumentValue();
        });
        ASSERT_TRUE(transaction.error);
        EXPECT_EQ(transaction.error->code, DocumentError::Code::Unavailable);
        EXPECT_FALSE(bodyRan);

        ListenerRecorder recorder;
        auto registration = db->addSnapshotListener(userPath, recorder.listener());
        ASSERT_TRUE(recorder.waitForCount(1));
        EXPECT_EQ(recorder.deliveries().front().error->code, DocumentError::Code::Unavailable);
        // The error must not arrive inside addSnapshotListener on the caller's thread.
        EXPECT_NE(recorder.deliveries().front().thread, std::this_thread::get_id()) << "delivered on its own thread";
        registration->remove();
    }
}

} // namespace
