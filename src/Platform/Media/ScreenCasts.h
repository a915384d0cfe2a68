#pragma once

#include <QString>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A screen cast another process offers in the PipeWire graph: the stream a desktop portal or a
// compositor makes of the screen for the app that asked to share it.
struct ScreenCast {
    quint32 nodeId = 0;
    QString nodeName;
    // The process that made the stream, as PipeWire knows it (0 when unknown).
    qint64 processId = 0;
    QString applicationName;
    bool operator==(const ScreenCast &) const = default;
};

// What a video node of the PipeWire graph says of itself, as far as telling a screen cast from
// other video goes.
struct VideoNodeDescription {
    QString mediaClass;
    QString mediaRole;
    QString nodeName;
    QString mediaName;
    // The name the client that made the node gives itself.
    QString clientName;
    bool hasDevice = false;
};

// Whether the node is a screen cast: a video source or output stream with no device behind it that
// either has the role "Screen" or, with no role, is what the portals and compositors publish for a
// cast (xdg-desktop-portal-wlr's "xdpw-stream-…", Hyprland's portal's "xdph-streaming-…", GNOME
// Shell's "meta-screen-cast-src", KWin's "kwin-screencast-…", niri's "niri-screen-cast-src", or any
// stream of a portal's own client). Other video (a camera, a virtual camera, a player's output, a
// test pattern) is not, whatever its class.
bool isScreenCastNode(const VideoNodeDescription &node);

// The screen casts running now. Never blocks on the media server; without one there are none.
class ScreenCasts {
public:
    virtual ~ScreenCasts() = default;
    virtual std::vector<ScreenCast> activeScreenCasts() const = 0;
};

// The casts a test sets.
class SimulatedScreenCasts final : public ScreenCasts {
public:
    std::vector<ScreenCast> activeScreenCasts() const override
    {
        std::lock_guard lock(m_mutex);
        return m_casts;
    }
    void setActiveScreenCasts(std::vector<ScreenCast> casts)
    {
        std::lock_guard lock(m_mutex);
        m_casts = std::move(casts);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ScreenCast> m_casts;
};

// The PipeWire graph's registry, watched on a thread of its own: the nodes isScreenCastNode
// counts, made by a client other than this process (the server's own record of the client's
// process is trusted). The server named by PIPEWIRE_REMOTE or the runtime folder is used; when it
// is not there or goes away, it is connected when its socket appears (nothing is tried
// meanwhile). The library is set up and the server connected at the first read, or earlier on a
// thread of its own through connectInBackground (a read meanwhile waits for it).
class PipeWireScreenCasts final : public ScreenCasts {
public:
    PipeWireScreenCasts();
    ~PipeWireScreenCasts() override;
    void connectInBackground();
    std::vector<ScreenCast> activeScreenCasts() const override;
    // Whether the server is connected now (for tests and the log).
    bool isConnected() const;

    struct State;

private:
    void ensureStarted() const;

    std::unique_ptr<State> m_state;
    mutable std::once_flag m_started;
    std::mutex m_backgroundMutex;
    std::thread m_background;
};
