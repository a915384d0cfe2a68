// Which PipeWire video nodes are screen casts: the properties each publisher sets, as the graph
// lists them.

#include "Platform/Media/ScreenCasts.h"

#include <gtest/gtest.h>

TEST(ScreenCastNodes, CastsAreToldFromOtherVideoByWhatTheirPublishersSet)
{
    const struct {
        const char *what;
        VideoNodeDescription node;
        bool cast;
    } cases[] = {
        // A portal's cast as gst-launch's pipewiresink makes it with the role a portal gives.
        {"a stream with the role Screen", {"Video/Source", "Screen", "gst-launch-1.0", "", "gst-launch-1.0"}, true},
        {"an output stream with the role Screen", {"Stream/Output/Video", "Screen", "", "", ""}, true},
        // What the portals and compositors publish, none with a role.
        {"xdg-desktop-portal-wlr", {"Video/Source", "", "xdpw-stream-a8Jb1x", "", "xdg-desktop-portal-wlr"}, true},
        {"Hyprland's portal", {"Video/Source", "", "xdph-streaming-0", "", ""}, true},
        {"GNOME Shell", {"Stream/Output/Video", "", "meta-screen-cast-src", "meta-screen-cast-src", "gnome-shell"},
         true},
        {"KWin", {"Stream/Output/Video", "", "kwin-screencast-HDMI-A-1", "", "kwin_wayland"}, true},
        {"niri", {"Video/Source", "", "niri-screen-cast-src", "", "niri"}, true},
        {"a portal's stream of another name", {"Video/Source", "", "stream", "", "xdg-desktop-portal-hyprland"}, true},
        // Other video.
        {"a test pattern without a role", {"Stream/Output/Video", "", "gst-launch-1.0", "", "gst-launch-1.0"}, false},
        {"a virtual camera", {"Video/Source", "Camera", "obs-virtual-camera", "", "OBS"}, false},
        {"a player's output", {"Stream/Output/Video", "Movie", "mpv", "", "mpv"}, false},
        {"a camera's device", {"Video/Source", "Camera", "v4l2_input.usb-cam", "", "wireplumber", true}, false},
        {"a device even with the role Screen", {"Video/Source", "Screen", "capture-card", "", "", true}, false},
        {"a cast's name on a device", {"Video/Source", "", "xdpw-stream-x", "", "", true}, false},
        {"a viewer's input stream", {"Stream/Input/Video", "Screen", "xdpw-stream-x", "", "firefox"}, false},
        {"a sound stream", {"Stream/Output/Audio", "", "meta-screen-cast-src", "", "gnome-shell"}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isScreenCastNode(c.node), c.cast) << c.what;
}
