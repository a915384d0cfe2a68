#include "Audio/Output/DorvOutputRoute.h"
#include "Audio/Voice/DorvVoiceEngine.h"
#include "Platform/Audio/SimulatedAudioSystem.h"
#include "Platform/Runtime/SerialQueue.h"

#include <gtest/gtest.h>

#include <chrono>

// The voice effect and an output route share the sound server's one stream sweep: a new
// stream of the routed app goes to the route and stays there, every other one to the effect,
// and stopping one feature leaves the other's streams where they are.
TEST(VoiceAndRouteSweep, NeverFightOverAStream)
{
    SimulatedAudioSystem audio;
    audio.setSinks({{1, QStringLiteral("speakers"), QStringLiteral("Speakers"), 48000, std::nullopt, false},
                    {2, QStringLiteral("headset"), QStringLiteral("Headset"), 48000, std::nullopt, false}});
    audio.setDefaultSinkName(QStringLiteral("speakers"));
    audio.setDevices(AudioDirection::output, {{1, QStringLiteral("speakers"), QStringLiteral("Speakers")},
                                              {2, QStringLiteral("headset"), QStringLiteral("Headset")}});
    audio.setStreams({{10, 100, QStringLiteral("music"), 1}, {11, 101, QStringLiteral("game"), 1}});
    const auto sinkOf = [&](quint32 index) {
        quint32 sinkIndex = 0;
        for (const AudioProcessStream &stream : audio.processStreams()) {
            if (stream.index == index)
                sinkIndex = stream.sink;
        }
        for (const AudioOutputSink &sink : audio.outputSinks()) {
            if (sink.index == sinkIndex)
                return sink.name;
        }
        return QString();
    };
    const auto moveCalls = [&] { return audio.routingCalls().filter(QStringLiteral("move ")).size(); };

    DorvOutputRoute route(audio, DorvOutputTarget::app(QStringLiteral("music")), QStringLiteral("headset"), 1.0f);
    route.setStreamFilter([](const std::vector<AudioProcessStream> &streams) {
        std::set<quint32> music;
        for (const AudioProcessStream &stream : streams) {
            if (stream.processBinary == QLatin1String("music"))
                music.insert(stream.index);
        }
        return music;
    });
    ASSERT_NO_THROW(route.start({10}));
    const QString tap = route.tapSinkName();
    ManualSerialQueue watch{QStringLiteral("voice watch")};
    DorvVoiceEngine engine(audio, &watch);
    ASSERT_FALSE(engine.start(DorvVoiceParameters{}).has_value());
    EXPECT_EQ(sinkOf(10), tap);
    EXPECT_EQ(sinkOf(11), DorvVoiceEngine::captureSinkName());

    // New streams of both kinds, and many passes after them.
    auto streams = audio.processStreams();
    streams.push_back({12, 102, QStringLiteral("music"), 1});
    streams.push_back({13, 103, QStringLiteral("mail"), 1});
    audio.setStreams(streams);
    watch.advance(StreamSweep::interval);
    EXPECT_EQ(sinkOf(12), tap);
    EXPECT_EQ(sinkOf(13), DorvVoiceEngine::captureSinkName());
    const qsizetype moves = moveCalls();
    watch.advance(std::chrono::seconds(3));
    EXPECT_EQ(moveCalls(), moves);
    EXPECT_EQ(route.tappedProcesses(), (std::set<quint32>{10, 12}));

    // The effect ends: its streams go home, the route's stay on the route.
    engine.destroyCaptureObjects();
    engine.teardownEngine();
    EXPECT_EQ(sinkOf(10), tap);
    EXPECT_EQ(sinkOf(12), tap);
    EXPECT_EQ(sinkOf(11), QStringLiteral("speakers"));
    EXPECT_EQ(sinkOf(13), QStringLiteral("speakers"));
    route.stop();
    EXPECT_EQ(sinkOf(10), QStringLiteral("speakers"));
    EXPECT_EQ(sinkOf(12), QStringLiteral("speakers"));
    EXPECT_TRUE(audio.moveRecord().entries().empty());
}
