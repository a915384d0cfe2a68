/*
 * Stores test recordings on disk as one wave file each plus a JSON index, and keeps the list in
 * memory, newest first. Saving writes the audio file, then adds the entry, announces the change
 * and rewrites the index; deleting goes the same way, starting with the file. Loading drops
 * entries whose audio file is missing, and rebuilds the list from the audio files when the index
 * cannot be read. Without an application-support folder the path helpers return nothing and the
 * writers throw.
 */
#include "Audio/Noise/TestRecordingManager.h"

#include "Audio/Noise/TestRecordingError.h"
#include "Audio/Noise/VirtualAudioRouter.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/Audio/AudioFile.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {
const QString kMetadataFileName = QStringLiteral("metadata.json");
}

TestRecordingManager::TestRecordingManager(AppPaths &paths, Clock &clock, QObject *parent)
    : QObject(parent), m_paths(paths), m_clock(clock)
{
    loadRecordings();
}

TestRecordingManager &TestRecordingManager::shared()
{
    // Made on the first call and never deleted, so it needs no order of destruction against the
    // services it refers to.
    static TestRecordingManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        return new TestRecordingManager(*services.paths, *services.clock);
    }();
    return *instance;
}

std::optional<QString> TestRecordingManager::appSupportDirectory() const
{
    const auto support = m_paths.applicationSupportDirectory();
    if (!support)
        return std::nullopt;
    return QDir(*support).filePath(QStringLiteral("dorv"));
}

std::optional<QString> TestRecordingManager::recordingsDirectory() const
{
    const auto app = appSupportDirectory();
    if (!app)
        return std::nullopt;
    return QDir(*app).filePath(QStringLiteral("TestRecordings"));
}

void TestRecordingManager::ensureRecordingsDirectory()
{
    const auto directory = recordingsDirectory();
    if (!directory)
        throw TestRecordingError::storageUnavailable();
    if (!PrivateFiles::makeFolder(*directory))
        throw TestRecordingError::fileError(QStringLiteral("The folder \"%1\" could not be created.").arg(*directory));
}

std::optional<QString> TestRecordingManager::audioFileURL(const QUuid &id) const
{
    const auto directory = recordingsDirectory();
    if (!directory)
        return std::nullopt;
    // The name comes only from the identifier's canonical text, never from stored text.
    return QDir(*directory).filePath(Json::encodeUuid(id) + QStringLiteral(".wav"));
}

// Files come oldest first, so the numbers in the names follow modification time. Files whose name
// is no UUID or whose audio cannot be inspected are skipped without using up a number.
QList<TestRecording> TestRecordingManager::rebuildFromAudioFiles(const QString &directory) const
{
    QList<TestRecording> rebuilt;
    const QFileInfoList files = QDir(directory).entryInfoList({QStringLiteral("*.wav")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo &file : files) {
        const auto id = Json::parseUuid(file.completeBaseName());
        if (!id)
            continue;
        const auto info = AudioFile::inspect(file.filePath(), nullptr);
        // The negated comparison also turns away NaN, which keeps the division below defined:
        // 96000 frames at 48000 Hz give 2 seconds.
        if (!info || !(info->sampleRate > 0))
            continue;
        TestRecording recording;
        recording.id = *id;
        // Not every file system records a birth time; the modification time then stands in.
        const QDateTime born = file.birthTime();
        recording.createdAt = (born.isValid() ? born : file.lastModified()).toUTC();
        recording.duration = double(info->frames) / info->sampleRate;
        recording.sampleRate = info->sampleRate;
        recording.channelCount = info->channels;
        recording.engineUsed = QStringLiteral("Unknown");
        recording.name = QStringLiteral("Test %1").arg(rebuilt.size() + 1);
        rebuilt.append(recording);
    }
    return rebuilt;
}

void TestRecordingManager::loadRecordings()
{
    m_recordings.clear();
    const auto directory = recordingsDirectory();
    const QString metadata = directory ? QDir(*directory).filePath(kMetadataFileName) : QString();
    // No folder or no index means an empty list, not an error; listeners are still told, since the
    // list was just cleared.
    if (!directory || !QFileInfo::exists(*directory) || !QFileInfo::exists(metadata)) {
        emit recordingsChanged();
        return;
    }
    QList<TestRecording> loaded;
    QFile file(metadata);
    QString error;
    std::optional<QList<TestRecording>> decoded;
    if (file.open(QIODevice::ReadOnly))
        decoded = Json::tryDecodeList<TestRecording>(file.readAll(), &error);
    else
        error = file.errorString();
    file.close();
    if (decoded) {
        loaded = *decoded;
    } else {
        consoleLog(QStringLiteral("[TestRecordingManager] Failed to load recordings: ") + error);
        // A damaged index is kept aside and the list rebuilt from the audio files, so that the
        // next save does not drop every earlier recording.
        const QString aside = metadata + QStringLiteral(".damaged");
        // QFile::rename does not overwrite, so an older set-aside index has to go first.
        QFile::remove(aside);
        QFile::rename(metadata, aside);
        loaded = rebuildFromAudioFiles(*directory);
    }
    // An entry is kept only if its audio file exists, whichever way the list was loaded.
    QList<TestRecording> kept;
    for (const TestRecording &recording : loaded) {
        const auto path = audioFileURL(recording.id);
        if (path && QFileInfo::exists(*path))
            kept.append(recording);
    }
    // Needed even after a rebuild, which returns the oldest first; entries with equal times keep
    // their order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TestRecording &a, const TestRecording &b) { return a.createdAt > b.createdAt; });
    m_recordings = kept;
    emit recordingsChanged();
}

TestRecording TestRecordingManager::saveRecording(const std::vector<AudioPCMBufferPtr> &buffers,
                                                  const AudioFormat &format, const QString &engineName)
{
    ensureRecordingsDirectory();
    // Null buffers count as zero frames, so a list of nothing but nulls is refused here like an
    // empty one.
    quint64 total = 0;
    for (const auto &buffer : buffers)
        total += buffer ? buffer->frameLength() : 0;
    if (buffers.empty() || total == 0)
        throw TestRecordingError::noAudioData();
    const AudioPCMBufferPtr joined = VirtualAudioRouter::concatenateBuffers(buffers, format);
    if (!joined)
        throw TestRecordingError::bufferCreationFailed();

    TestRecording recording;
    recording.id = QUuid::createUuid();
    recording.createdAt = m_clock.now().toUTC();
    // Taken from the frame count, not the clock: 144000 frames at 48000 Hz are 3 seconds.
    recording.duration = double(total) / format.sampleRate;
    recording.sampleRate = format.sampleRate;
    recording.channelCount = format.channelCount;
    recording.engineUsed = engineName;
    recording.name = QStringLiteral("Test %1").arg(m_recordings.size() + 1);
    const auto path = audioFileURL(recording.id);
    if (!path)
        throw TestRecordingError::storageUnavailable();
    QString error;
    if (!AudioFile::writeFloatWave(*path, *joined, &error))
        throw TestRecordingError::fileError(error);
    PrivateFiles::tighten(*path);
    // The entry joins the list only once its audio is on disk, so a failed audio write leaves the
    // list as it was.
    m_recordings.prepend(recording);
    emit recordingsChanged();
    saveMetadata();
    consoleLog(QStringLiteral("[TestRecordingManager] Saved recording: %1 (%2s)")
                   .arg(Json::encodeUuid(recording.id), QString::number(recording.duration, 'f', 1)));
    return recording;
}

void TestRecordingManager::deleteRecording(const TestRecording &recording)
{
    // A file already gone is no error and its entry is still removed; a file that cannot be
    // removed throws before the list changes.
    const auto path = audioFileURL(recording.id);
    if (path && QFileInfo::exists(*path) && !QFile::remove(*path))
        throw TestRecordingError::fileError(QStringLiteral("The file \"%1\" could not be removed.").arg(*path));
    m_recordings.removeIf([&](const TestRecording &r) { return r.id == recording.id; });
    emit recordingsChanged();
    saveMetadata();
    consoleLog(QStringLiteral("[TestRecordingManager] Deleted recording: ") + Json::encodeUuid(recording.id));
}

std::pair<std::vector<AudioPCMBufferPtr>, AudioFormat> TestRecordingManager::loadAudio(const TestRecording &recording)
{
    const auto path = audioFileURL(recording.id);
    if (!path || !QFileInfo::exists(*path))
        throw TestRecordingError::recordingNotFound();
    QString error;
    const auto info = AudioFile::inspect(*path, &error);
    if (!info)
        throw TestRecordingError::fileError(error);
    auto buffer = AudioFile::readWhole(*path, &error);
    if (!buffer) {
        // The kind is told apart by the error text alone, so the wording here must stay the same
        // as the reader's.
        if (error == QStringLiteral("Failed to create audio buffer"))
            throw TestRecordingError::bufferCreationFailed();
        throw TestRecordingError::fileError(error);
    }
    const AudioFormat format = buffer->format();
    return {{buffer}, format};
}

void TestRecordingManager::saveMetadata()
{
    ensureRecordingsDirectory();
    QByteArray data;
    try {
        data = Json::serialize(Json::encodeList(m_recordings));
    } catch (const EncodingError &e) {
        throw TestRecordingError::fileError(e.message());
    }
    // QSaveFile writes to a temporary file and replaces the index on commit(), so a failed write
    // leaves the earlier index whole. The folder path has a value here, as
    // ensureRecordingsDirectory would have thrown without one.
    QSaveFile file(QDir(*recordingsDirectory()).filePath(kMetadataFileName));
    if (!PrivateFiles::open(file) || file.write(data) != data.size() || !file.commit())
        throw TestRecordingError::fileError(file.errorString());
}
