#pragma once

#include <QString>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A video stream another process offers in the PipeWire graph without a device behind it: what
// a screen cast made through the desktop portal (or by a compositor) looks like.
struct ScreenCast {
    quint32 nodeId = 0;
    QString nodeName;
    // The process that made the stream, as PipeWire knows it (0 when unknown).
    qint64 processId = 0;
    QString applicationName;
    bool operator==(const ScreenCast &) const = default;
};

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

// The PipeWire graph's registry, watched on a thread of its own: nodes whose media class is
// "Video/Source" or "Stream/Output/Video", with no device behind them, made by a client other than
// this process (the server's own record of the client's process is trusted). The server named by PIPEWIRE_REMOTE or the
// runtime folder is used; when it is not there or goes away, it is connected when its socket
// appears (nothing is tried meanwhile). The library is set up and the server connected at the
// first read, or earlier on a thread of its own through connectInBackground (a read meanwhile
// waits for it).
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
