#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <vector>

class AppPaths;

// The user's stored voice profile: "dorv"/"VoiceProfile"/"voice_profile.json" in the
// application-support folder. Loads the profile's embedding at creation.
class VoiceProfileManager : public QObject {
    Q_OBJECT
public:
    explicit VoiceProfileManager(AppPaths &paths, QObject *parent = nullptr);
    static VoiceProfileManager &shared();

    // True when the profile file exists; false without it or without an application-support folder.
    bool hasProfile() const;
    // The embedding of the profile loaded in memory; none when no profile is loaded.
    std::optional<std::vector<float>> currentEmbedding() const { return m_currentEmbedding; }
    // Reads the profile file again; a missing or unreadable file leaves no profile loaded.
    void loadProfile();

    std::optional<QString> profileFilePath() const;

private:
    AppPaths &m_paths;
    std::optional<std::vector<float>> m_currentEmbedding;
};
