#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Audio/StreamMoveRecord.h"
#include "Platform/Audio/StreamTargetRecord.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

TEST(StreamMoveRecord, IsWrittenOwnerOnlyAtEachChangeAndReadByTheNextRun)
{
    TestFolder folder;
    const QString path = folder.file(QStringLiteral("moved"));
    {
        StreamMoveRecord record(path);
        record.add(10, QStringLiteral("speakers"));
        ASSERT_TRUE(QFile::exists(path)) << "written before the move, not at the end";
        // Owner, group and others: only the owner reads and writes it.
    EXPECT_EQ(QFile::permissions(path) & 0xF0FF, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        record.add(11, QStringLiteral("headset"));
        // Moved on from one of our own outputs: it still belongs where it was first.
        record.add(10, QStringLiteral("com.jqv.dorv.voice.aggregate"));
        record.add(12, QStringLiteral("com.jqv.dorv.output.player.1"));
    }
    StreamMoveRecord next(path);
    EXPECT_EQ(next.entries(), (std::map<quint32, QString>{{10, QStringLiteral("speakers")},
                                                          {11, QStringLiteral("headset")}}));
    next.remove(10);
    next.remove(11);
    EXPECT_FALSE(QFile::exists(path));

    ASSERT_TRUE(writeFile(path, "7\tspeakers\nnot a line\n\tnothing\n8\t\n9\theadset"));
    EXPECT_EQ(StreamMoveRecord(path).entries(),
              (std::map<quint32, QString>{{7, QStringLiteral("speakers")}, {9, QStringLiteral("headset")}}));
}

// Stream numbers start again when the server restarts: entries belong to the run they were made
// in, and a record told of another run drops them (from the file too). A file from before runs
// were named is taken for the run that answers.
TEST(StreamMoveRecord, EntriesBelongToOneRunOfTheServer)
{
    const struct {
        const char *name;
        QByteArray file;
        quint32 run;
        std::map<quint32, QString> kept;
    } cases[] = {
        {"the same run", "run\t5\n7\tspeakers\n", 5, {{7, QStringLiteral("speakers")}}},
        {"a restarted server", "run\t5\n7\tspeakers\n", 6, {}},
        {"a file naming no run", "7\tspeakers\n", 6, {{7, QStringLiteral("speakers")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        const QString path = folder.file(QStringLiteral("moved"));
        ASSERT_TRUE(writeFile(path, c.file));
        StreamMoveRecord record(path);
        record.setServerRun(c.run);
        EXPECT_EQ(record.entries(), c.kept);
        EXPECT_EQ(StreamMoveRecord(path).entries(), c.kept);
        EXPECT_EQ(QFile::exists(path), !c.kept.empty());
        record.add(8, QStringLiteral("headset"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readLine(), "run\t" + QByteArray::number(c.run) + "\n");
        EXPECT_EQ(StreamMoveRecord(path).serverRun(), c.run);
    }
    // In memory only, the same rule.
    StreamMoveRecord memory;
    memory.setServerRun(1);
    memory.add(3, QStringLiteral("speakers"));
    memory.setServerRun(2);
    EXPECT_TRUE(memory.entries().empty());
}

// The watcher of a run makes its records before the run writes them, and reads them once the run
// has ended: a record without entries leaves the file alone, and a reload reads what the run left
// (the stream numbers of another run of the server dropped).
TEST(StreamMoveRecord, AWatchersRecordLeavesTheRunsFileAloneAndReadsItWhenAsked)
{
    TestFolder folder;
    const QString moved = folder.file(QStringLiteral("moved"));
    const QString replaced = folder.file(QStringLiteral("replaced.json"));
    StreamMoveRecord watcher(moved);
    StreamTargetRecord watcherTargets(replaced);
    {
        StreamMoveRecord run(moved);
        run.setServerRun(5);
        run.add(7, QStringLiteral("speakers"));
        StreamTargetRecord(replaced).keep(QStringLiteral("pipewire-node:40:target.node"), std::nullopt);
    }
    watcher.setServerRun(5);
    EXPECT_TRUE(watcher.entries().empty());
    EXPECT_EQ(StreamMoveRecord(moved).entries(), (std::map<quint32, QString>{{7, QStringLiteral("speakers")}}));
    watcher.reload();
    watcherTargets.reload();
    EXPECT_EQ(watcher.entries(), (std::map<quint32, QString>{{7, QStringLiteral("speakers")}}));
    EXPECT_EQ(watcherTargets.groups(), std::vector<QString>{QStringLiteral("pipewire-node:40:target.node")});
    watcher.setServerRun(6);
    EXPECT_TRUE(watcher.entries().empty());
    EXPECT_FALSE(QFile::exists(moved));
}

// A crashed run left streams on one of its outputs: each goes to the output it came from, or to
// the default output when that one is gone or unknown.
TEST(StreamMoveRecord, LeftoverStreamsGoHomeOrToTheDefault)
{
    SimulatedAudioSystem audio;
    const AudioOutputSink leftover{9, QStringLiteral("com.jqv.dorv.output.player.1"), QStringLiteral("dorv Output"),
                                   48000, 90, false};
    audio.setSinks({{1, QStringLiteral("speakers"), QStringLiteral("Speakers"), 48000, std::nullopt, false},
                    {2, QStringLiteral("headset"), QStringLiteral("Headset"), 48000, std::nullopt, false},
                    leftover});
    audio.setDefaultSinkName(QStringLiteral("speakers"));
    audio.setStreams({{20, 1, QStringLiteral("a"), 9},
                      {21, 1, QStringLiteral("b"), 9},
                      {22, 1, QStringLiteral("c"), 9},
                      {23, 1, QStringLiteral("d"), 2}});
    audio.moveRecord().add(20, QStringLiteral("headset"));
    audio.moveRecord().add(21, QStringLiteral("unplugged"));
    audio.moveRecord().add(23, QStringLiteral("speakers"));

    EXPECT_EQ(sendStreamsHome(audio, leftover), 3);
    std::map<quint32, quint32> sinks;
    for (const AudioProcessStream &stream : audio.processStreams())
        sinks[stream.index] = stream.sink;
    EXPECT_EQ(sinks, (std::map<quint32, quint32>{{20, 2}, {21, 1}, {22, 1}, {23, 2}}));
    // Only the stream that was not on the leftover output keeps its line.
    EXPECT_EQ(audio.moveRecord().entries(), (std::map<quint32, QString>{{23, QStringLiteral("speakers")}}));

    // With the default output itself one of ours, the first other output takes them.
    audio.setStreams({{24, 1, QStringLiteral("e"), 9}});
    audio.setDefaultSinkName(leftover.name);
    EXPECT_EQ(sendStreamsHome(audio, leftover), 1);
    EXPECT_EQ(audio.processStreams().front().sink, 1u);
}

// The server's own entries that the program replaced outlive a crash: the next run reads each one
// back as it was, an entry the server did not have as none, and the file goes with the last.
TEST(StreamTargetRecord, KeepsTheFirstOriginalOwnerOnlyForTheNextRun)
{
    TestFolder folder;
    const QString path = folder.file(QStringLiteral("state/dorv/replaced-stream-targets.json"));
    const StreamTargetEntry pinned{QStringLiteral("sink-input-by-application-name:Music"),
                                   QStringLiteral("test_speakers"), true, {45875, 45875}, {1, 2}};
    const QString absent = QStringLiteral("sink-input-by-application-name:Chat");
    {
        StreamTargetRecord record(path);
        record.keep(pinned.group, pinned);
        ASSERT_TRUE(QFile::exists(path)) << "written before the entry changes";
        EXPECT_EQ(QFile::permissions(path) & 0xF0FF, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // A later look at the same group (the program's own entry by then) changes nothing.
        record.keep(pinned.group, StreamTargetEntry{pinned.group, QStringLiteral("com.jqv.dorv.output.x"), false, {}, {}});
        record.keep(absent, std::nullopt);
    }
    StreamTargetRecord next(path);
    EXPECT_EQ(next.original(pinned.group), std::optional<std::optional<StreamTargetEntry>>(pinned));
    EXPECT_EQ(next.original(absent), std::optional<std::optional<StreamTargetEntry>>(std::in_place, std::nullopt));
    EXPECT_FALSE(next.original(QStringLiteral("sink-input-by-application-name:Other")));
    next.forget(pinned.group);
    next.forget(absent);
    EXPECT_FALSE(QFile::exists(path));

    // A volume without its channels could not be written back: that entry is not taken.
    ASSERT_TRUE(writeFile(path, R"({"entries":[{"group":"g","present":true,"device":"d","volumes":[1],"positions":[]},)"
                                R"({"group":"","present":false},"not an object"]})"));
    EXPECT_TRUE(StreamTargetRecord(path).groups().empty());
}
