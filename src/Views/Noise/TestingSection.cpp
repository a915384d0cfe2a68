/*
 * Drives the testing tab: recording a sample, saving it, and playing saved recordings as they are
 * or processed by the engine. Audio passes through the manager's router, while the manager holds
 * the flags for recording, playing and processing. Those flags do not say which recording is
 * meant, so this model keeps the ids of the selected and the processed one and combines them with
 * the flags to build each row. Processing finishes in a callback that may come after a cancel or
 * after this model is gone. Failures are kept as texts for the view and do not leave this class as
 * exceptions.
 */
#include "Views/Noise/TestingSection.h"

#include "Audio/Noise/DorvNoiseManager.h"
#include "Audio/Noise/TestRecordingManager.h"
#include "Audio/Noise/VirtualAudioRouter.h"
#include "Platform/Runtime/Console.h"
#include "Views/Noise/GeneralSection.h"

#include <QLocale>
#include <QPointer>
#include <QVariantMap>
#include <algorithm>

// The manager and the test recordings must be set and must outlive this object. One signal stands
// for every change, since rows and texts are computed anew when read.
TestingSection::TestingSection(NoiseScreenServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    DorvNoiseManager *manager = m_services.manager;
    for (auto signal : {&DorvNoiseManager::settingsChanged, &DorvNoiseManager::isActiveChanged,
                        &DorvNoiseManager::isRecordingChanged, &DorvNoiseManager::recordedDurationChanged,
                        &DorvNoiseManager::isPlayingChanged, &DorvNoiseManager::isProcessingChanged})
        connect(manager, signal, this, &TestingSection::changed);
    connect(m_services.testRecordings, &TestRecordingManager::recordingsChanged, this, &TestingSection::changed);
}

QString TestingSection::chunkSizeLabel(TestChunkSize size)
{
    switch (size) {
    case TestChunkSize::halfSecond:
        return QStringLiteral("0.5 seconds (real-time latency)");
    case TestChunkSize::oneSecond:
        return QStringLiteral("1 second");
    case TestChunkSize::twoSeconds:
        return QStringLiteral("2 seconds (recommended)");
    case TestChunkSize::fiveSeconds:
        return QStringLiteral("5 seconds (better quality)");
    case TestChunkSize::fullFile:
        return QStringLiteral("Full file (best quality, waits to process)");
    }
    return {};
}

QString TestingSection::engineIcon(DorvNoiseSettings::EngineType engine)
{
    return GeneralSection::engineIcon(engine);
}

bool TestingSection::isActive() const
{
    return m_services.manager->isActive();
}

bool TestingSection::isRecording() const
{
    return m_services.manager->isRecording();
}

bool TestingSection::isPlaying() const
{
    return m_services.manager->isPlaying();
}

double TestingSection::recordedDuration() const
{
    return m_services.manager->recordedDuration();
}

QString TestingSection::durationText() const
{
    return QStringLiteral("Duration: ") + QString::asprintf("%.1f", recordedDuration()) + QLatin1Char('s');
}

// The share of the longest allowed recording, held between 0 and 1 so that a longer duration
// cannot overfill the bar. At half the maximum it gives 0.5.
double TestingSection::durationProgress() const
{
    return std::clamp(recordedDuration() / VirtualAudioRouter::maxRecordingDuration, 0.0, 1.0);
}

bool TestingSection::hasLiveRecording() const
{
    return !m_services.manager->router().originalBuffers().empty();
}

QString TestingSection::recordedText() const
{
    return QString::asprintf("%.1f", recordedDuration()) + QStringLiteral("s recorded");
}

QString TestingSection::recordingsCountText() const
{
    return QString::number(m_services.testRecordings->recordings().size()) + QStringLiteral(" recordings");
}

QStringList TestingSection::chunkSizeLabels() const
{
    QStringList labels;
    for (const TestChunkSize size : allCases<TestChunkSize>())
        labels.append(chunkSizeLabel(size));
    return labels;
}

// Gives -1 when the stored size is not among the known ones. The setter ignores -1, so a view that
// writes it back leaves the setting alone.
int TestingSection::chunkSizeIndex() const
{
    return int(allCases<TestChunkSize>().indexOf(m_services.manager->settings().testChunkSize));
}

void TestingSection::setChunkSizeIndex(int index)
{
    const auto &sizes = allCases<TestChunkSize>();
    if (index < 0 || index >= sizes.size() || sizes.at(index) == m_services.manager->settings().testChunkSize)
        return;
    // setSettings() takes the whole struct, so the current one is copied first; starting from a
    // fresh struct would reset the other settings.
    DorvNoiseSettings settings = m_services.manager->settings();
    settings.testChunkSize = sizes.at(index);
    m_services.manager->setSettings(settings);
}

bool TestingSection::useDoublePassFilter() const
{
    return m_services.manager->settings().useDoublePassFilter;
}

void TestingSection::setUseDoublePassFilter(bool value)
{
    if (value == useDoublePassFilter())
        return;
    DorvNoiseSettings settings = m_services.manager->settings();
    settings.useDoublePassFilter = value;
    m_services.manager->setSettings(settings);
}

// Works out each row's buttons from the manager's flags and the two ids kept here. Example: a row
// being processed but not playing has its original button and delete disabled and offers cancel; a
// row playing without processing shows the stop icon, with processed playback and delete disabled.
QList<TestingSection::SavedRecordingRow> TestingSection::savedRows() const
{
    QList<SavedRecordingRow> rows;
    for (const TestRecording &recording : m_services.testRecordings->recordings()) {
        SavedRecordingRow row;
        row.recording = recording;
        // An unset id equals no recording, so with nothing selected no row is marked, even while
        // the manager is playing a live sample.
        row.isSelected = m_selectedRecordingID == recording.id;
        row.isPlaying = m_services.manager->isPlaying() && row.isSelected;
        row.isProcessing = m_services.manager->isProcessing() && m_processingRecordingID == recording.id;
        row.originalIcon =
            row.isPlaying && !row.isProcessing ? QStringLiteral("stop.fill") : QStringLiteral("play.fill");
        row.originalEnabled = !row.isProcessing;
        row.showsCancel = row.isProcessing;
        row.processedEnabled = !row.isPlaying;
        row.deleteEnabled = !row.isProcessing && !row.isPlaying;
        rows.append(row);
    }
    return rows;
}

QVariantList TestingSection::rows() const
{
    // A fixed US English locale keeps the date in the language of the other texts, whatever the
    // system's locale is. The time itself is shown in the local zone.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The engine now selected, the same for every row: it names what processing would use, not
    // what an earlier run used.
    const auto engine = m_services.manager->settings().selectedEngine;
    QVariantList list;
    for (const SavedRecordingRow &row : savedRows()) {
        list.append(QVariantMap{
            {QStringLiteral("id"), row.recording.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("name"), row.recording.name},
            {QStringLiteral("durationText"), QString::asprintf("%.1fs", row.recording.duration)},
            {QStringLiteral("dateText"), english.toString(row.recording.createdAt.toLocalTime(), QLocale::ShortFormat)},
            {QStringLiteral("isSelected"), row.isSelected},
            {QStringLiteral("isPlaying"), row.isPlaying},
            {QStringLiteral("isProcessing"), row.isProcessing},
            {QStringLiteral("originalIcon"), row.originalIcon},
            {QStringLiteral("originalEnabled"), row.originalEnabled},
            {QStringLiteral("showsCancel"), row.showsCancel},
            {QStringLiteral("processedEnabled"), row.processedEnabled},
            {QStringLiteral("deleteEnabled"), row.deleteEnabled},
            {QStringLiteral("engineName"), rawValue(engine)},
            {QStringLiteral("engineIcon"), engineIcon(engine)},
        });
    }
    return list;
}

// Finds a recording by the id text that rows() hands out. The result is a copy, so callers can go
// on using it while the list changes, as it does on deletion.
std::optional<TestRecording> TestingSection::recording(const QString &id) const
{
    const QUuid uuid(id);
    for (const TestRecording &recording : m_services.testRecordings->recordings()) {
        if (recording.id == uuid)
            return recording;
    }
    return std::nullopt;
}

void TestingSection::start()
{
    // A failure is shown by the General tab from the manager's error message.
    m_services.manager->start([](std::exception_ptr) {});
}

void TestingSection::toggleRecording()
{
    m_services.manager->toggleTestRecording();
}

void TestingSection::togglePlayback()
{
    m_services.manager->toggleTestPlayback();
}

// Clears the previous error first, so a successful save also removes an old message. The signal
// follows in both cases.
void TestingSection::save()
{
    m_saveError.reset();
    try {
        m_services.manager->saveTestRecording();
    } catch (...) {
        m_saveError = DorvNoiseManager::describe(std::current_exception());
    }
    emit changed();
}

// The router drops the audio, but the recording flag and the duration are kept by the manager, so
// they are reset separately. Otherwise the view would still show the length of a sample that no
// longer exists.
void TestingSection::clear()
{
    m_services.manager->router().clearRecording();
    m_services.manager->setIsRecording(false);
    m_services.manager->setRecordedDuration(0);
    emit changed();
}

// Loads the saved file into the router, then starts it. The order matters: the router needs the
// buffers before it can report their duration or play them.
void TestingSection::playOriginal(const QString &id)
{
    const auto found = recording(id);
    if (!found)
        return;
    m_loadError.reset();
    m_selectedRecordingID = found->id;
    DorvNoiseManager &manager = *m_services.manager;
    VirtualAudioRouter &router = manager.router();
    try {
        const auto [buffers, format] = manager.testRecordingManager().loadAudio(*found);
        router.loadBuffersForPlayback(buffers, format);
    } catch (...) {
        m_loadError = DorvNoiseManager::describe(std::current_exception());
        // Loading failed, so the selection made above is taken back. Left in place, this row would
        // be marked as playing as soon as the manager played anything else.
        m_selectedRecordingID.reset();
        emit changed();
        return;
    }
    manager.setRecordedDuration(router.recordedDuration());
    router.startPlayback();
    // The flag is read back from the router and not simply set to true, so a playback that did not
    // start is not shown as running.
    manager.setIsPlaying(router.isPlaying());
    emit changed();
}

// Marks the recording as selected and processing, hands it to the manager and plays the result
// from the callback. An id that is not in the list does nothing.
void TestingSection::playProcessed(const QString &id)
{
    const auto found = recording(id);
    if (!found)
        return;
    m_loadError.reset();
    m_selectedRecordingID = found->id;
    m_processingRecordingID = found->id;
    // Each run has its own flag, shared by this object and the callback. A new run puts a new flag
    // in the member, so an earlier cancelled run still sees its own flag as true and stays silent.
    auto cancelled = std::make_shared<bool>(false);
    m_processingCancelled = cancelled;
    emit changed();
    // The model is made anew each time its section is shown, so it may be deleted before the run
    // ends. The callback therefore checks this guarded pointer before it touches a member; the
    // manager is held as a plain pointer and must outlive the run.
    QPointer<TestingSection> self(this);
    DorvNoiseManager *manager = m_services.manager;
    const QUuid recordingID = found->id;
    manager->processTestRecording(*found, [self, manager, cancelled, recordingID](std::exception_ptr error) {
        if (error) {
            if (self) {
                self->m_loadError = DorvNoiseManager::describe(error);
                self->m_processingRecordingID.reset();
                self->m_selectedRecordingID.reset();
                emit self->changed();
            }
            return;
        }
        // Clears the mark only if it is still this run's. If another recording has been started
        // since, the mark belongs to that one and stays.
        if (self && self->m_processingRecordingID == recordingID)
            self->m_processingRecordingID.reset();
        // A cancelled run plays nothing of what the router holds afterwards.
        if (!*cancelled && !manager->isProcessing()) {
            // Goes through the manager and not this object, so the result is played even if the
            // tab was left meanwhile.
            manager->router().startPlayback();
            manager->setIsPlaying(manager->router().isPlaying());
        }
        if (self)
            emit self->changed();
    });
}

// The id is ignored, because what gets cancelled is the latest run started from here.
void TestingSection::cancelProcessing(const QString &)
{
    DorvNoiseManager &manager = *m_services.manager;
    // Two flags are set: one on the manager for the processing itself, and one for the finishing
    // callback, so that it does not start playback later. The second is null if nothing has been
    // processed since this model was made.
    manager.processingCancelled = true;
    if (m_processingCancelled)
        *m_processingCancelled = true;
    manager.router().stopPlayback();
    manager.setIsPlaying(manager.router().isPlaying());
    consoleLog(QStringLiteral("[DorvNoiseManager] Processing cancelled"));
    m_processingRecordingID.reset();
    m_selectedRecordingID.reset();
    emit changed();
}

// A failed deletion keeps the selection and reports through the same text as a failed load. After
// a success the selection is dropped if it pointed at the deleted recording, so no id without a
// row is left behind.
void TestingSection::deleteRecording(const QString &id)
{
    const auto found = recording(id);
    if (!found)
        return;
    try {
        m_services.manager->testRecordingManager().deleteRecording(*found);
    } catch (...) {
        m_loadError = DorvNoiseManager::describe(std::current_exception());
        emit changed();
        return;
    }
    if (m_selectedRecordingID == found->id)
        m_selectedRecordingID.reset();
    emit changed();
}
