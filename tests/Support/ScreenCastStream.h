#pragma once

#include <atomic>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

// A video source stream (media class "Video/Source", no device) with the given role, "Screen" as
// a portal's cast has it by default, none where `role` is empty; made on a thread loop of its own
// and connected to the PipeWire server the environment names. Gone when this goes.
class ScreenCastStream {
public:
    explicit ScreenCastStream(const char *nodeName, const char *role = "Screen")
    {
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new("screencast-stream", nullptr);
        pw_thread_loop_start(m_loop);
        pw_thread_loop_lock(m_loop);
        pw_properties *props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source",
                                                 PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, nodeName, nullptr);
        if (role && *role)
            pw_properties_set(props, PW_KEY_MEDIA_ROLE, role);
        m_events.version = PW_VERSION_STREAM_EVENTS;
        m_events.state_changed = [](void *data, pw_stream_state, pw_stream_state state, const char *) {
            if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
                static_cast<ScreenCastStream *>(data)->m_ready.store(true);
        };
        m_stream = pw_stream_new_simple(pw_thread_loop_get_loop(m_loop), nodeName, props, &m_events, this);
        uint8_t buffer[1024];
        spa_pod_builder builder;
        spa_pod_builder_init(&builder, buffer, sizeof buffer);
        spa_video_info_raw info{};
        info.format = SPA_VIDEO_FORMAT_BGRx;
        info.size.width = 64;
        info.size.height = 64;
        info.framerate.num = 0;
        info.framerate.denom = 1;
        const spa_pod *params[1] = {spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        if (m_stream)
            pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        pw_thread_loop_unlock(m_loop);
    }
    ~ScreenCastStream()
    {
        pw_thread_loop_lock(m_loop);
        if (m_stream)
            pw_stream_destroy(m_stream);
        pw_thread_loop_unlock(m_loop);
        pw_thread_loop_stop(m_loop);
        pw_thread_loop_destroy(m_loop);
    }
    ScreenCastStream(const ScreenCastStream &) = delete;
    ScreenCastStream &operator=(const ScreenCastStream &) = delete;

    // The server has the stream's node.
    bool isReady() const { return m_ready.load(); }

private:
    pw_thread_loop *m_loop = nullptr;
    pw_stream *m_stream = nullptr;
    pw_stream_events m_events{};
    std::atomic<bool> m_ready{false};
};
