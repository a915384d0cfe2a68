#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class AudioSystem;
class CameraDevices;
class IdleTime;
class ScreenCaptureAccess;
class ScreenCasts;
class WindowList;
class Workspace;
struct WindowListEntry;

// What the eye breaks are postponed for, read from the system off the main thread. Every
// service may be absent: its checks then answer no. The lists name bundle identifiers; a
// Linux desktop id of the same program matches too (AppAliases).
class SmartPauseProbe {
public:
    struct Services {
        Workspace *workspace = nullptr;
        WindowList *windows = nullptr;
        CameraDevices *cameras = nullptr;
        AudioSystem *audio = nullptr;
        ScreenCaptureAccess *screenCapture = nullptr;
        IdleTime *idleTime = nullptr;
        // The screen casts the portals and compositors make, seen without the consent to read
        // other apps' windows (the sharing feature's watch).
        ScreenCasts *screenCasts = nullptr;
    };
    // Copied from the settings at each check.
    struct Input {
        bool pauseDuringMeetings = true;
        bool pauseDuringVideo = false;
        bool pauseDuringDeepFocusApps = true;
        QStringList deepFocusAppBundleIds;
        bool pauseDuringGaming = false;
        bool pauseDuringScreenRecording = true;
        bool awayDetectionAutomatic = true;
    };
    struct Result {
        bool meeting = false;
        std::optional<QString> reason;
    };

    static const QStringList videoApps;
    static const QStringList recordingApps;
    static const QStringList mediaApps;
    static const QStringList gameOwnerWords;
    static const QStringList screenRecordingOwners;
    static const QStringList screenSharingPhrases;
    static const QStringList zoomPhrases;
    static const QStringList teamsPhrases;
    static constexpr double awayAfterSeconds = 120;

    explicit SmartPauseProbe(Services services) : m_services(services) {}

    Result runSmartPauseProbe(const Input &input) const;

    bool isMeeting() const;
    bool isDefaultMicrophoneInUse() const;
    bool isVideoAppFrontmost() const;
    bool isDeepFocusAppFrontmost(const QStringList &deepFocusAppBundleIds) const;
    bool isGameFullScreen() const;
    bool isScreenRecordingOrSharing() const;
    // "'<stream>' from <application>" of the first screen cast running; none without one.
    std::optional<QString> findScreenCast() const;
    std::optional<QString> findScreenRecordingWindow() const;
    std::optional<QString> findZoomSharingWindow() const;
    std::optional<QString> findTeamsSharingWindow() const;
    bool isMediaAppFrontmost() const;
    bool hasFullScreenWindow() const;
    bool isAway() const;

private:
    std::optional<QString> frontmostIdentifier() const;
    bool frontmostIn(const QStringList &list) const;
    QList<WindowListEntry> windows() const;

    Services m_services;
};
