/*
 * Runs the camera extension from its provider down to the samples a client receives, on simulated
 * services and a virtual clock. The provider source publishes a device with one stream, and
 * starting that stream through the host makes the device source send a sample at once and then run
 * a timer at 30 ticks a second. A tick sends the frame in the shared surface while it is fresh,
 * and a grey one otherwise. Time moves only when a test advances it, so sample counts and times
 * are exact. Samples taken from the host are gone from its list, while its sent count keeps
 * growing.
 */
#include "CameraExtension/SharedFrameReader.h"
#include "CameraExtension/dorvCameraDeviceSource.h"
#include "CameraExtension/dorvCameraProviderSource.h"
#include "CameraExtension/dorvCameraStreamSource.h"
#include "CameraExtensionFixture.h"

namespace {

using namespace std::chrono_literals;
using Property = CameraExtensionProperty;

class CameraDeviceTest : public CameraExtensionFixture {
protected:
    // The service is started on the provider before a test connects a client or starts a stream
    // through the host.
    void SetUp() override
    {
        providerSource = std::make_unique<dorvCameraProviderSource>(nullptr, services());
        host.startService(providerSource->provider());
    }
    dorvCameraDeviceSource &deviceSource() { return *providerSource->deviceSource(); }
    CameraExtensionStream &stream() { return *deviceSource().streamSource()->stream(); }
    CameraExtensionClient connect() { return *host.connect(); }

    // Being a member of the derived class, this is destroyed before the host, clock and loop of
    // the base fixture, to which it was given pointers.
    std::unique_ptr<dorvCameraProviderSource> providerSource;
};

TEST_F(CameraDeviceTest, Provider_PublishesOneDeviceWithOneStreamUnderTheirNames)
{
    const auto devices = providerSource->provider()->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->localizedName(), QStringLiteral("Dorv Camera"));
    EXPECT_FALSE(devices[0]->legacyDeviceID());
    EXPECT_EQ(devices[0]->source(), &deviceSource());
    const auto streams = devices[0]->streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]->localizedName(), QStringLiteral("Dorv Camera Video"));
    EXPECT_EQ(streams[0]->direction(), CameraExtensionStream::Direction::Source);
    EXPECT_EQ(streams[0]->clockType(), CameraExtensionStream::ClockType::HostTime);

    const auto formats = deviceSource().streamSource()->formats();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].formatDescription, (VideoFormatDescription {0x42475241, 1280, 720}));
    // The shortest and longest frame duration are equal, which pins the stream to 30 frames a
    // second.
    EXPECT_EQ(formats[0].minFrameDuration, MediaTime::make(1, 30));
    EXPECT_EQ(formats[0].maxFrameDuration, MediaTime::make(1, 30));
    EXPECT_TRUE(formats[0].validFrameDurations.empty());

    // A second launch publishes new identifiers.
    dorvCameraProviderSource again(nullptr, services());
    // Identifiers are made anew for each provider source, so two built from the same services must
    // differ in both the device and the stream id.
    const auto otherDevice = again.provider()->devices().at(0);
    EXPECT_NE(otherDevice->deviceID(), devices[0]->deviceID());
    EXPECT_NE(otherDevice->streams().at(0)->streamID(), streams[0]->streamID());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(CameraDeviceTest, Properties_AnswerOnlyWhatWasAskedAndSettingChangesNothing)
{
    auto &provider = *providerSource;
    EXPECT_EQ(provider.availableProperties(), CameraExtensionPropertySet {Property::ProviderManufacturer});
    EXPECT_EQ(provider.providerPropertiesForProperties({Property::ProviderManufacturer}, nullptr),
              CameraExtensionProviderProperties {QStringLiteral("Dorv")});
    EXPECT_EQ(provider.providerPropertiesForProperties({}, nullptr), CameraExtensionProviderProperties {});
    EXPECT_TRUE(provider.setProviderProperties({QStringLiteral("Other")}, nullptr));
    EXPECT_EQ(provider.providerPropertiesForProperties({Property::ProviderManufacturer}, nullptr)->manufacturer,
              QStringLiteral("Dorv"));

    auto &device = deviceSource();
    EXPECT_EQ(device.availableProperties(),
              (CameraExtensionPropertySet {Property::DeviceTransportType, Property::DeviceModel}));
    // Pairs a set of requested properties with the full answer. What wasn't asked for must stay
    // unset, and a property that belongs to the provider is ignored by the device.
    struct DeviceCase {
        CameraExtensionPropertySet asked;
        CameraExtensionDeviceProperties answer;
    };
    const DeviceCase deviceCases[] = {
        {{}, {}},
        {{Property::DeviceModel}, {std::nullopt, QStringLiteral("Dorv Camera")}},
        {{Property::DeviceTransportType}, {0x76697274u, std::nullopt}},
        {{Property::DeviceTransportType, Property::DeviceModel, Property::ProviderManufacturer},
         {0x76697274u, QStringLiteral("Dorv Camera")}},
    };
    for (const auto &c : deviceCases)
        EXPECT_EQ(device.devicePropertiesForProperties(c.asked, nullptr), c.answer);
    // The setter reports success, yet the model read afterwards is the old one.
    EXPECT_TRUE(device.setDeviceProperties({1u, QStringLiteral("Other")}, nullptr));
    EXPECT_EQ(device.devicePropertiesForProperties({Property::DeviceModel}, nullptr)->model,
              QStringLiteral("Dorv Camera"));

    auto &streamSource = *device.streamSource();
    EXPECT_EQ(streamSource.availableProperties(),
              (CameraExtensionPropertySet {Property::StreamActiveFormatIndex, Property::StreamFrameDuration}));
    // Index 3 is accepted and kept although the stream has a single format, but the properties
    // reported to clients stay at index 0 and 1/30 s.
    EXPECT_TRUE(streamSource.setStreamProperties({3, MediaTime::make(1, 10)}, nullptr));
    EXPECT_EQ(streamSource.activeFormatIndex(), 3);
    const auto answer = streamSource.streamPropertiesForProperties(
        {Property::StreamActiveFormatIndex, Property::StreamFrameDuration}, nullptr);
    EXPECT_EQ(answer, (CameraExtensionStreamProperties {0, MediaTime::make(1, 30)}));
    EXPECT_EQ(streamSource.streamPropertiesForProperties({}, nullptr), CameraExtensionStreamProperties {});
    EXPECT_TRUE(streamSource.authorizedToStartStreamForClient(connect()));
}

TEST_F(CameraDeviceTest, TwoClients_ShareOneClockThatTheLastStopEnds)
{
    const auto first = connect();
    const auto second = connect();
    ASSERT_TRUE(host.startStream(first, stream()));
    ASSERT_TRUE(host.startStream(second, stream()));
    EXPECT_EQ(deviceSource().streamingCounter(), 2u);
    // The first start sent one sample straight away. The second client joined the running clock
    // and caused no extra one.
    EXPECT_EQ(host.sentCount(), 1);

    ASSERT_TRUE(host.stopStream(first, stream()));
    EXPECT_EQ(deviceSource().streamingCounter(), 1u);
    EXPECT_TRUE(deviceSource().hasTimer());
    mainLoop.advance(100ms);
    // After the sample at 0 ms, ticks at 33, 67 and 100 ms bring the count to 4, so the clock kept
    // its pace when one of the two clients left.
    EXPECT_EQ(host.sentCount(), 4);

    ASSERT_TRUE(host.stopStream(second, stream()));
    EXPECT_EQ(deviceSource().streamingCounter(), 0u);
    EXPECT_FALSE(deviceSource().hasTimer());
    // A full second without a new sample shows that the timer has ended and not just missed a
    // tick.
    mainLoop.advance(1000ms);
    EXPECT_EQ(host.sentCount(), 4);

    // A stop at 0 changes nothing.
    ASSERT_TRUE(host.stopStream(first, stream()));
    // The counter must stay at 0 and not go below it, or the next start would count from a wrong
    // number.
    EXPECT_EQ(deviceSource().streamingCounter(), 0u);
    EXPECT_FALSE(deviceSource().hasTimer());
    EXPECT_EQ(mainLoop.activeTimerCount(), 0);
}

TEST_F(CameraDeviceTest, WithoutFrames_EveryTickSendsAGreyFrameAtOnceThenEveryThirtiethOfASecond)
{
    clock.advanceMs(5000); // host time not at 0
    ASSERT_TRUE(host.startStream(connect(), stream()));
    EXPECT_EQ(host.sentCount(), 1);
    const auto samples = advanceSeeing(1000ms);
    // One sample at the start and 30 ticks in the second that follows, the last of them exactly at
    // 1000 ms.
    ASSERT_EQ(samples.size(), 31u);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &sent = samples[i];
        // Adding 15 before dividing by 30 rounds to the nearest millisecond. For i = 2 this is
        // 2015 / 30 = 67, so the tick is due at 5067 ms of host time. Counting from the start this
        // way keeps rounding errors from adding up.
        const quint64 due = 5000000000ull + (i * 1000 + 15) / 30 * 1000000ull;
        EXPECT_EQ(sent.hostTime, due);
        EXPECT_EQ(sent.timing.presentationTimeStamp, MediaTime::make(qint64(due), 1000000000));
        EXPECT_EQ(sent.timing.duration, MediaTime::make(1, 30));
        EXPECT_FALSE(sent.timing.decodeTimeStamp.isValid());
        EXPECT_EQ(sent.discontinuity, 0u);
        EXPECT_EQ(sent.streamID, stream().streamID());
        EXPECT_EQ(sent.format, (VideoFormatDescription {0x42475241, 1280, 720}));
        EXPECT_TRUE(sent.grey);
    }
}

TEST_F(CameraDeviceTest, FiveHeldPoolBuffers_MakeATickSendNothing)
{
    // These references keep five buffers out of the pool, so a tick finds none to fill and skips
    // its sample without ending the clock.
    std::vector<std::shared_ptr<PixelBuffer>> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(deviceSource().bufferPool()->createPixelBuffer(5));
    ASSERT_TRUE(host.startStream(connect(), stream()));
    mainLoop.advance(100ms);
    EXPECT_EQ(host.sentCount(), 0);

    // Giving one buffer back is enough. The next tick, due at 133 ms, falls within the 34 ms after
    // 100 ms and sends the first sample.
    held.pop_back();
    mainLoop.advance(34ms);
    EXPECT_EQ(host.sentCount(), 1);
}

TEST_F(CameraDeviceTest, StartingWithoutAFramePool_FailsWithNoFrameBuffers)
{
    auto s = services();
    // The factory returns no pool, so a start has to fail before it counts the client or creates a
    // timer.
    s.makeBufferPool = [](const PixelBufferAttributes &) { return nullptr; };
    dorvCameraProviderSource poolless(nullptr, s);
    auto &deviceSource = *poolless.deviceSource();
    ExtensionError error;
    EXPECT_FALSE(deviceSource.streamSource()->startStream(&error));
    EXPECT_EQ(error.domain, QStringLiteral("dorvCamera"));
    EXPECT_EQ(error.code, -2);
    EXPECT_EQ(error.localizedDescription, QStringLiteral("No frame buffers"));
    EXPECT_EQ(deviceSource.streamingCounter(), 0u);
    EXPECT_FALSE(deviceSource.hasTimer());
    // A stop after the failed start still succeeds and leaves the counter at 0.
    EXPECT_TRUE(deviceSource.streamSource()->stopStream(&error));
    EXPECT_EQ(deviceSource.streamingCounter(), 0u);
}

TEST_F(CameraDeviceTest, AStreamOnAnotherKindOfDevice_FailsWithInvalidDeviceSource)
{
    // A valid device source of another class. The stream source can't get a streaming clock from
    // it, so both start and stop must report an error.
    struct OtherDeviceSource final : CameraExtensionDeviceSource {
        CameraExtensionPropertySet availableProperties() const override { return {}; }
        std::optional<CameraExtensionDeviceProperties> devicePropertiesForProperties(const CameraExtensionPropertySet &,
                                                                                     ExtensionError *) override
        {
            return CameraExtensionDeviceProperties {};
        }
        bool setDeviceProperties(const CameraExtensionDeviceProperties &, ExtensionError *) override { return true; }
    } other;
    const auto device = host.makeDevice(QStringLiteral("Other"), QUuid::createUuid(), std::nullopt, &other);
    dorvCameraStreamSource streamSource(QStringLiteral("Other Video"), QUuid::createUuid(),
                                        deviceSource().streamSource()->formats().at(0), device, host);
    for (bool start : {true, false}) {
        ExtensionError error;
        EXPECT_FALSE(start ? streamSource.startStream(&error) : streamSource.stopStream(&error));
        EXPECT_EQ(error.domain, QStringLiteral("dorvCamera"));
        EXPECT_EQ(error.code, -1);
        EXPECT_EQ(error.localizedDescription, QStringLiteral("Invalid device source"));
        // Without an error slot the failure is still reported.
        EXPECT_FALSE(start ? streamSource.startStream(nullptr) : streamSource.stopStream(nullptr));
    }
}

TEST_F(CameraDeviceTest, ARefusedStreamOrDevice_IsLoggedAndTheRestStillStands)
{
    host.setRefusesStreams(ExtensionError {QStringLiteral("CameraExtensionErrorDomain"), 5, QStringLiteral("Busy")});
    dorvCameraProviderSource withoutStream(nullptr, services());
    // The device is published even though its stream was refused, and the refusal appears only in
    // the log.
    ASSERT_EQ(withoutStream.provider()->devices().size(), 1u);
    EXPECT_TRUE(withoutStream.provider()->devices()[0]->streams().empty());
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, SystemLog::Type::Error);
    EXPECT_EQ(records[0].text, QStringLiteral("Failed to add stream: Busy"));

    // Stream refusal is lifted first, so the one new log record can only come from the refused
    // device.
    host.setRefusesStreams(std::nullopt);
    host.setRefusesDevices(ExtensionError {QStringLiteral("CameraExtensionErrorDomain"), 6, QStringLiteral("Full")});
    dorvCameraProviderSource withoutDevice(nullptr, services());
    EXPECT_TRUE(withoutDevice.provider()->devices().empty());
    records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].type, SystemLog::Type::Error);
    EXPECT_EQ(records[1].text, QStringLiteral("Failed to add device: Full"));
}

TEST_F(CameraDeviceTest, ASharedFrame_IsSentAgainForHalfASecondThenGreyFollows)
{
    const auto writer = startWriter(1280, 720);
    writeFrame(writer, 0xFF112233);
    ASSERT_TRUE(host.startStream(connect(), stream()));
    // Ticks at 0, 33, ..., 467 ms show the frame; from 500 ms on it is 0.5 s old.
    const auto samples = advanceSeeing(600ms);
    // 600 ms hold 18 ticks, and the sample sent at the start makes 19. The first 15 show the frame
    // and the last 4 are grey.
    ASSERT_EQ(samples.size(), 19u);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        if (i < 15) {
            EXPECT_EQ(samples[i].topLeft, 0xFF112233u);
            // The same buffer is sent again while no newer frame arrives, so the surface isn't
            // copied into a new one at each tick.
            EXPECT_EQ(samples[i].buffer, samples[0].buffer);
        } else {
            EXPECT_TRUE(samples[i].grey);
            // The same grey buffer each time, so the device converts it once.
            EXPECT_EQ(samples[i].buffer, samples[15].buffer);
        }
    }
}

TEST_F(CameraDeviceTest, FramesOnAClockOffTheTicks_ShowNoGreyBetweenThem)
{
    const auto writer = startWriter(1280, 720);
    ASSERT_TRUE(host.startStream(connect(), stream()));
    // Drops the sample sent at the start, which is grey because the writer has copied no frame
    // yet.
    host.takeSentSamples();
    // The writer's frames come every 34 ms, half-way between ticks.
    std::vector<Seen> samples = advanceSeeing(17ms);
    for (quint32 i = 1; i <= 20; ++i) {
        writeFrame(writer, 0xFF000000 | i);
        const auto seen = advanceSeeing(34ms);
        samples.insert(samples.end(), seen.begin(), seen.end());
    }
    // The loop ends at 17 + 20 * 34 = 697 ms. The 20th tick falls at 667 ms and the 21st would
    // fall at 700 ms, so 20 samples are expected.
    ASSERT_EQ(samples.size(), 20u);
    quint32 last = 0;
    for (const auto &sent : samples) {
        const quint32 shown = sent.topLeft & 0xFFFFFF;
        // A repeated frame is allowed here, but the number carried in the colour must never go
        // back.
        EXPECT_GE(shown, last);
        EXPECT_FALSE(sent.grey);
        last = shown;
    }
    EXPECT_EQ(last, 20u);
}

TEST_F(CameraDeviceTest, ATornFrame_IsNotSentAndThePreviousOneIsSentInstead)
{
    const auto writer = startWriter(1280, 720);
    writeFrame(writer, 0xFF000001);
    ASSERT_TRUE(host.startStream(connect(), stream()));
    // Moves the clock without running the loop, so the second frame gets a later stamp while no
    // tick happens yet.
    clock.advanceMs(1);
    writeFrame(writer, 0xFF000002);
    // Holding the lock across the next tick imitates a writer caught in the middle of a frame. The
    // reader has to fall back on the frame it sent before.
    writer->ioSurface()->lock();
    auto samples = advanceSeeing(33ms);
    writer->ioSurface()->unlock();
    const auto after = advanceSeeing(34ms);
    samples.insert(samples.end(), after.begin(), after.end());
    // One sample from the start, one from the tick under the lock and one from the tick after the
    // unlock, which at last shows the second frame.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].topLeft, 0xFF000001u);
    EXPECT_EQ(samples[1].topLeft, 0xFF000001u);
    EXPECT_EQ(samples[2].topLeft, 0xFF000002u);
}

TEST_F(CameraDeviceTest, AWriterOfAnotherSize_IsSentAtTheDeclaredSize)
{
    const auto writer = startWriter(1920, 1080);
    writeFrame(writer, 0xFF0000FF);
    ASSERT_TRUE(host.startStream(connect(), stream()));
    const auto samples = host.takeSentSamples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].sample.formatDescription, (VideoFormatDescription {0x42475241, 1280, 720}));
    // The last pixel is checked because it would differ if the larger picture had filled only part
    // of the declared 1280 x 720 frame.
    EXPECT_EQ(pixel(*samples[0].sample.imageBuffer, 1279, 719), 0xFF0000FFu);
}

} // namespace
