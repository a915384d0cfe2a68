#pragma once

#include "Audio/VoiceProfile/VoiceProfile.h"

#include <QObject>
#include <optional>
#include <vector>

class AppPaths;
class Clock;

// Owns the user's voice profile: <application support>/dorv/VoiceProfile/voice_profile.json,
// loaded at construction and published with a status; used on the main thread.
class VoiceProfileManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString profileStatusText READ profileStatusText NOTIFY profileStatusChanged)
    Q_PROPERTY(bool hasCurrentProfile READ hasCurrentProfile NOTIFY currentProfileChanged)

public:
    static VoiceProfileManager &shared();

    static constexpr const char *profileFileName = "voice_profile.json";
    static constexpr const char *profileDirectoryName = "VoiceProfile";

    VoiceProfileManager(const AppPaths &paths, const Clock &clock, QObject *parent = nullptr);
    // Stamps new profiles with the system clock.
    explicit VoiceProfileManager(const AppPaths &paths, QObject *parent = nullptr);

    const VoiceProfileStatus &profileStatus() const { return m_profileStatus; }
    QString profileStatusText() const { return m_profileStatus.displayText(); }
    const std::optional<VoiceProfile> &currentProfile() const { return m_currentProfile; }
    bool hasCurrentProfile() const { return m_currentProfile.has_value(); }

    // <application support>/dorv; none without an application-support folder.
    std::optional<QString> appSupportDirectory() const;
    std::optional<QString> profileFileURL() const;
    std::optional<QString> profileFilePath() const { return profileFileURL(); }
    // The following throw VoiceProfileError, VoiceProfileFileError or EncodingError.
    void ensureProfileDirectory() const;
    void loadProfile();
    // Written atomically; a failure leaves the old file and the published state as they were.
    void saveProfile(const VoiceProfile &profile);
    Q_INVOKABLE void deleteProfile();
    // Whether the file exists on disk now.
    bool hasProfile() const;
    std::optional<std::vector<float>> currentEmbedding() const;
    // Averages, normalises, scores and saves the embeddings (192 values each) as a new profile.
    VoiceProfile createProfile(const std::vector<std::vector<float>> &embeddings, const QList<RecordedPhrase> &phrases);

signals:
    void profileStatusChanged();
    void currentProfileChanged();

private:
    void publish(std::optional<VoiceProfile> profile, VoiceProfileStatus status);

    const AppPaths &m_paths;
    const Clock &m_clock;
    VoiceProfileStatus m_profileStatus = VoiceProfileStatus::notSetUp();
    std::optional<VoiceProfile> m_currentProfile;
};
