/*
 * Keeps one voice profile in a JSON file and in memory, and announces changes to the profile or
 * its status. Loading, saving and deleting finish in publish(), which replaces both members
 * together and then emits the signals. createProfile() validates and combines the embeddings, then
 * hands the result to saveProfile(), which publishes only after the file is in place. Failures
 * while loading become an error status, whereas saving and deleting throw to the caller.
 */
#include "Audio/VoiceProfile/VoiceProfileManager.h"

#include "Audio/VoiceProfile/SpeakerEmbeddingExtractor.h"
#include "Core/Models/JsonCoding.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr const char *samplesDirectoryName = "samples";

// The manager keeps its clock by reference, so the one passed by the shorter constructor must
// outlive it; a static does.
const Clock &systemClock()
{
    static const SystemClock clock;
    return clock;
}

} // namespace

// Built on first use and never deleted, so it is not torn down at exit and references to it stay
// valid.
VoiceProfileManager &VoiceProfileManager::shared()
{
    static VoiceProfileManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        return new VoiceProfileManager(*services.paths, *services.clock);
    }();
    return *instance;
}

VoiceProfileManager::VoiceProfileManager(const AppPaths &paths, const Clock &clock, QObject *parent)
    : QObject(parent), m_paths(paths), m_clock(clock)
{
    // Profile and status reflect the disk once construction ends. Signals emitted during this call
    // come before anyone can connect, so read the getters first.
    loadProfile();
}

VoiceProfileManager::VoiceProfileManager(const AppPaths &paths, QObject *parent)
    : VoiceProfileManager(paths, systemClock(), parent)
{
}

std::optional<QString> VoiceProfileManager::appSupportDirectory() const
{
    const std::optional<QString> base = m_paths.applicationSupportDirectory();
    if (!base)
        return std::nullopt;
    return QDir(*base).filePath(QStringLiteral("dorv"));
}

std::optional<QString> VoiceProfileManager::profileFileURL() const
{
    const std::optional<QString> store = appSupportDirectory();
    if (!store)
        return std::nullopt;
    return QDir(*store).filePath(QString::fromLatin1(profileDirectoryName) + QLatin1Char('/')
                                 + QString::fromLatin1(profileFileName));
}

void VoiceProfileManager::ensureProfileDirectory() const
{
    const std::optional<QString> store = appSupportDirectory();
    if (!store)
        throw VoiceProfileError::storageUnavailable();
    const QString folder = QDir(*store).filePath(QString::fromLatin1(profileDirectoryName));
    if (!PrivateFiles::makeFolder(folder))
        throw VoiceProfileFileError(QStringLiteral("The folder \"%1\" couldn't be created.")
                                        .arg(QString::fromLatin1(profileDirectoryName)));
}

// Each failure also drops the profile held in memory, so an error status is not paired with an
// older profile.
void VoiceProfileManager::loadProfile()
{
    const std::optional<QString> path = profileFileURL();
    if (!path || !QFileInfo::exists(*path)) {
        publish(std::nullopt, VoiceProfileStatus::notSetUp());
        return;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        publish(std::nullopt, VoiceProfileStatus::error(QStringLiteral("Failed to load profile: ") + file.errorString()));
        return;
    }
    QString error;
    const std::optional<VoiceProfile> profile = Json::tryDecode<VoiceProfile>(file.readAll(), &error);
    if (!profile) {
        publish(std::nullopt, VoiceProfileStatus::error(QStringLiteral("Failed to load profile: ") + error));
        return;
    }
    // A well-formed file can still hold an embedding of another length, which is useless for
    // matching: cosineSimilarity() returns 0 for unequal lengths.
    if (profile->embedding.size() != static_cast<size_t>(SpeakerEmbeddingExtractor::embeddingSize)) {
        publish(std::nullopt, VoiceProfileStatus::error(QStringLiteral("Invalid embedding dimension")));
        return;
    }
    publish(profile, VoiceProfileStatus::ready(*profile));
}

void VoiceProfileManager::saveProfile(const VoiceProfile &profile)
{
    ensureProfileDirectory();
    const std::optional<QString> path = profileFileURL();
    if (!path)
        throw VoiceProfileError::storageUnavailable();
    // Encoding refuses non-finite numbers before anything is written.
    const QByteArray bytes = Json::serialize(profile.toJson());
    // QSaveFile collects the bytes in a temporary file that replaces the target at commit().
    // write() can return -1 or a short count, hence the comparison with the full size below.
    QSaveFile file(*path);
    // commit() does not notice a failure of the final buffer flush, so flush and check first.
    if (!PrivateFiles::open(file) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        // Taken before cancelWriting(), so the text describes the step that failed.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw VoiceProfileFileError(QStringLiteral("The file \"%1\" couldn't be saved: %2")
                                        .arg(QString::fromLatin1(profileFileName), reason));
    }
    publish(profile, VoiceProfileStatus::ready(profile));
}

void VoiceProfileManager::deleteProfile()
{
    const std::optional<QString> path = profileFileURL();
    if (!path)
        throw VoiceProfileError::storageUnavailable();
    // A file that is already gone is not an error, so deleting twice succeeds.
    if (QFileInfo::exists(*path) && !QFile::remove(*path))
        throw VoiceProfileFileError(QStringLiteral("\"%1\" couldn't be removed.").arg(QString::fromLatin1(profileFileName)));
    if (const std::optional<QString> store = appSupportDirectory()) {
        const QString samples = QDir(*store).filePath(QString::fromLatin1(profileDirectoryName) + QLatin1Char('/')
                                                      + QString::fromLatin1(samplesDirectoryName));
        if (QFileInfo(samples).isDir() && !QDir(samples).removeRecursively())
            throw VoiceProfileFileError(QStringLiteral("\"%1\" couldn't be removed.")
                                            .arg(QString::fromLatin1(samplesDirectoryName)));
    }
    publish(std::nullopt, VoiceProfileStatus::notSetUp());
}

// Unlike hasCurrentProfile(), this is also true for a file that loadProfile() rejected, for
// example one with damaged JSON.
bool VoiceProfileManager::hasProfile() const
{
    const std::optional<QString> path = profileFileURL();
    return path && QFileInfo::exists(*path);
}

std::optional<std::vector<float>> VoiceProfileManager::currentEmbedding() const
{
    if (!m_currentProfile)
        return std::nullopt;
    return m_currentProfile->embedding;
}

VoiceProfile VoiceProfileManager::createProfile(const std::vector<std::vector<float>> &embeddings,
                                                const QList<RecordedPhrase> &phrases)
{
    if (embeddings.empty())
        throw VoiceProfileError::noEmbeddings();
    // Lengths are checked before averaging, since averageEmbeddings() would accept mixed ones and
    // loadProfile() would refuse the saved result.
    for (const std::vector<float> &embedding : embeddings)
        if (embedding.size() != static_cast<size_t>(SpeakerEmbeddingExtractor::embeddingSize))
            throw VoiceProfileError::invalidEmbeddingDimension();
    // The mean is taken over the raw embeddings and normalised afterwards, so an embedding with
    // larger values pulls the direction more.
    const std::vector<float> averaged = normalizeEmbedding(averageEmbeddings(embeddings));
    VoiceProfile profile;
    profile.id = QUuid::createUuid();
    profile.createdAt = m_clock.now();
    // Copied instead of reading the clock again, so a new profile has two equal stamps.
    profile.updatedAt = profile.createdAt;
    profile.version = 1;
    profile.embedding = averaged;
    // Counts embeddings, not phrases: the wizard skips recordings whose extraction failed, so this
    // can be lower than phrases.size().
    profile.sampleCount = static_cast<int>(embeddings.size());
    for (const RecordedPhrase &phrase : phrases)
        profile.totalDuration += phrase.duration;
    profile.qualityScore = embeddingConsistencyScore(embeddings, averaged);
    profile.phrases = phrases;
    saveProfile(profile);
    return profile;
}

void VoiceProfileManager::publish(std::optional<VoiceProfile> profile, VoiceProfileStatus status)
{
    // Both comparisons must come before the moves, which overwrite the old values.
    const bool profileChanged = profile != m_currentProfile;
    const bool statusChanged = !(status == m_profileStatus);
    m_currentProfile = std::move(profile);
    m_profileStatus = std::move(status);
    // Both members are already new here, so a slot connected to either signal reads a matching
    // pair. Publishing equal values emits nothing.
    if (profileChanged)
        emit currentProfileChanged();
    if (statusChanged)
        emit profileStatusChanged();
}
