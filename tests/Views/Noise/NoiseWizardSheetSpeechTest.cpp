/*
 * Takes synthesised speech through the voice profile wizard and checks that a profile comes out.
 * Each phrase is turned into float samples in memory, cut into blocks and delivered to the rig's
 * microphone, while clicks move the sheet from page to page. The rig's clock stands still until
 * the test advances it, so recording time and the final wait are played out by hand. Each step
 * needs the page the one before it left, which is why the page and recording state are asserted
 * along the way.
 */
#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Platform/Media/ModelRunner.h"
#include "Views/DorvQml.h"
#include "Views/Noise/DorvNoiseSettingsViewModel.h"
#include "Views/Noise/NoiseScreenRig.h"
#include "Views/Noise/VoiceProfileWizardSheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>

// A new user records a voice profile through the sheet, clicked with mouse events: six phrases
// spoken by espeak-ng into the wizard's microphone, the profile made with the speaker model the
// tests write, and the Voice Profile tab then showing it.
namespace {

// Returns one channel of samples between -1 and 1, and writes the sample rate once the format
// chunk is met. If espeak-ng fails or times out, the result is empty and the rate is left as it
// was.
std::vector<float> spokenPhraseSamples(const QString &text, double *rate)
{
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("--stdout"), text});
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0)
        return {};
    const QByteArray wav = espeak.readAllStandardOutput();
    std::vector<float> samples;
    // The first 12 bytes of a WAV file are the RIFF tag, a size and the WAVE tag. After them come
    // chunks, each with a 4-byte name and a 4-byte little-endian size, so the loop needs 8
    // readable bytes to go on.
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const auto size = qFromLittleEndian<quint32>(wav.constData() + at + 4);
        // The rate lies 4 bytes into the chunk's body, after the format tag and the channel count,
        // hence 8 + 4 = 12 from the chunk's start.
        if (id == "fmt ") {
            *rate = qFromLittleEndian<quint32>(wav.constData() + at + 12);
        } else if (id == "data") {
            // Reads to the end of the output instead of trusting the chunk's size, since a program
            // writing to a pipe cannot go back to fill in the final length. A single leftover byte
            // is dropped. Dividing by 32768 maps 16384 to 0.5 and -32768 to -1.
            for (qsizetype i = at + 8; i + 1 < wav.size(); i += 2)
                samples.push_back(qFromLittleEndian<qint16>(wav.constData() + i) / 32768.0f);
            break;
        }
        // A 16-byte format chunk at 12 leads to the next chunk at 12 + 8 + 16 = 36.
        at += 8 + size;
    }
    return samples;
}

// Returns the first visible match below the starting item, parents before their children, by
// object name or exact label text. The test also uses it to check which messages are on screen.
QQuickItem *findWizardSheetItem(QQuickItem *from, const QString &nameOrText)
{
    for (QQuickItem *c : from->childItems()) {
        if (!c->isVisible())
            continue;
        if (c->objectName() == nameOrText ||
            (c->inherits("QQuickText") && c->property("text").toString() == nameOrText))
            return c;
        if (QQuickItem *found = findWizardSheetItem(c, nameOrText))
            return found;
    }
    return nullptr;
}

// Does not scroll, so the target's centre has to lie inside the 1000 by 700 window. A missing item
// ends this helper but not the test that called it.
void clickWizardSheetItem(QQuickWindow &window, const QString &nameOrText)
{
    QQuickItem *item = findWizardSheetItem(window.contentItem(), nameOrText);
    ASSERT_NE(item, nullptr) << nameOrText.toStdString();
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QMouseEvent press(QEvent::MouseButtonPress, at, at, window.mapToGlobal(at.toPoint()), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, window.mapToGlobal(at.toPoint()), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
    QCoreApplication::processEvents();
}

} // namespace

TEST(NoiseWizardSheetSpeech, SixSpokenPhrasesThroughTheSheetGiveTheProfileTheCardShows)
{
    if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
        GTEST_SKIP() << "espeak-ng is not installed";
    NoiseScreenRig rig;
    OpenCvModelRunner runner;
    SpeakerEmbeddingExtractor extractor(
        QDir(QStringLiteral(DORV_SPEAKER_TEST_MODELS)).filePath(QStringLiteral("embedding192.onnx")), runner);
    // Without a loaded model, going through the phrases would be pointless, so the test ends here.
    ASSERT_TRUE(extractor.isReady());
    // This first phrase is spoken just to learn the synthesiser's rate. The microphone needs its
    // format before the sheet opens, because opening the sheet starts it.
    double rate = 0;
    ASSERT_FALSE(spokenPhraseSamples(trainingPhrases().front().text, &rate).empty());
    rig.wizardMicrophone.setInputFormat(AudioFormat::standard(rate, 1));
    NoiseScreenServices services = rig.services();
    // Puts the extractor with the real model in place of the rig's own, before the view model is
    // built from these services.
    services.embeddingExtractor = &extractor;
    DorvNoiseSettingsViewModel model(services);
    // The section is selected on the model, not by a click, so that the set-up button is on screen
    // for the first click.
    model.selectSection(QStringLiteral("Voice Profile"));

    QQmlEngine engine;
    registerDorvQml(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Dorv\nDorvNoiseSettingsView { width: 1000; height: 700 }",
                      QUrl(QStringLiteral("qrc:/test/NoiseWizardSheetSpeech.qml")));
    std::unique_ptr<QObject> root(
        component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}}));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto window = std::make_unique<QQuickWindow>();
    window->resize(1000, 700);
    // This places the view in the window but leaves its ownership with root, which is why teardown
    // resets root first.
    qobject_cast<QQuickItem *>(root.get())->setParentItem(window->contentItem());
    window->show();
    QCoreApplication::processEvents();
    // Tasks queued by the microphone run first, then the Qt events they cause, so the next click
    // meets an up-to-date page.
    const auto settle = [&] {
        rig.mainLoop.runPending();
        QCoreApplication::processEvents();
    };

    clickWizardSheetItem(*window, QStringLiteral("voiceProfileSection.setUp"));
    ASSERT_TRUE(model.showVoiceProfileWizard());
    ASSERT_TRUE(rig.wizardMicrophone.isRunning());
    clickWizardSheetItem(*window, QStringLiteral("introductionStep.begin"));
    // A quiet room: the first block of silence lets the check pass.
    auto quiet = AudioPCMBuffer::make(AudioFormat::standard(rate, 1), 1024);
    // The buffer is made with room for 1024 frames; how many of them count is set separately.
    quiet->setFrameLength(1024);
    ASSERT_TRUE(rig.wizardMicrophone.deliver(quiet));
    settle();
    clickWizardSheetItem(*window, QStringLiteral("environmentCheckStep.continue"));
    for (int i = 0; i < trainingPhrases().size(); ++i) {
        // All six phrases share this page name, so the check shows that the wizard has not left
        // the phrase step early; it does not tell the phrases apart.
        ASSERT_EQ(model.wizard()->page(), QStringLiteral("PhraseRecordingStepView")) << i;
        const std::vector<float> speech = spokenPhraseSamples(trainingPhrases()[i].text, &rate);
        // Guards against a truncated or empty synthesis. At 22050 Hz, 10000 samples would be about
        // 0.45 seconds.
        ASSERT_GT(speech.size(), 10000u);
        clickWizardSheetItem(*window, QStringLiteral("phraseRecordingStep.start"));
        for (size_t start = 0; start < speech.size(); start += 1024) {
            // The last block carries the remainder: 2500 samples go out as 1024, 1024 and 452.
            const auto frames = quint32(std::min<size_t>(1024, speech.size() - start));
            auto block = AudioPCMBuffer::make(AudioFormat::standard(rate, 1), frames);
            block->setFrameLength(frames);
            std::copy_n(speech.begin() + qsizetype(start), frames, block->floatChannelData(0));
            rig.wizardMicrophone.deliver(block);
        }
        settle();
        // Delivering blocks takes no simulated time, so the clock is moved by the length of the
        // speech: 44100 samples at 22050 Hz make 2000 ms. The blocks were settled before this, so
        // they are handled ahead of any timer that falls due.
        rig.mainLoop.advance(std::chrono::milliseconds(qint64(1000.0 * double(speech.size()) / rate)));
        QCoreApplication::processEvents();
        // Recording may already have ended while the clock advanced, in which case there is
        // nothing to stop.
        if (model.wizard()->isRecording())
            clickWizardSheetItem(*window, QStringLiteral("phraseRecordingStep.stop"));
        ASSERT_TRUE(model.wizard()->hasRecordedBuffer()) << i;
        // Index 5 is the last of the six phrases, where the forward button finishes the recording
        // instead of leading to another phrase.
        EXPECT_EQ(model.wizard()->forwardTitle(),
                  i == 5 ? QStringLiteral("Finish Recording") : QStringLiteral("Next Phrase"));
        clickWizardSheetItem(*window, QStringLiteral("phraseRecordingStep.next"));
    }
    // Gives queued and timed work after the last phrase the simulated time to finish; the
    // completion page is expected after it.
    rig.mainLoop.advance(std::chrono::seconds(5));
    QCoreApplication::processEvents();
    ASSERT_EQ(model.wizard()->page(), QStringLiteral("CompletionStepView"));
    EXPECT_NE(findWizardSheetItem(window->contentItem(), QStringLiteral("Voice Profile Created!")), nullptr);
    clickWizardSheetItem(*window, QStringLiteral("completionStep.done"));
    EXPECT_FALSE(model.showVoiceProfileWizard());
    QCoreApplication::processEvents();
    // With the sheet closed, these texts have to come from the tab behind it, which shows that it
    // picked up the new profile without being reopened.
    EXPECT_NE(findWizardSheetItem(window->contentItem(), QStringLiteral("Voice Profile Ready")), nullptr);
    EXPECT_NE(findWizardSheetItem(window->contentItem(), QStringLiteral("6 phrases")), nullptr);
    EXPECT_TRUE(rig.profiles.hasProfile());

    // The view goes before its window, and deferred deletions are flushed after each because no
    // event loop is running to do it.
    window->hide();
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
