// A pointer for the compositor tests: a wlroots virtual pointer on the seat of WAYLAND_DISPLAY,
// kept while this runs, so that the seat has a pointer and its clients bind one. Each line on
// standard input is a left click:
//   X Y WIDTH HEIGHT   (the point within an output layout of that size)
// and "ok" is printed once the compositor has taken it. Exits at the end of input; 1 when the
// compositor cannot be reached or offers no virtual pointers.

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// The protocol's requests, in its order, as far as this program sends them; the later requests
// are listed for their opcodes only.
const wl_interface *noTypes[8] = {};
extern const wl_interface virtualPointerInterface;
const wl_interface *createTypes[2] = {&wl_seat_interface, &virtualPointerInterface};
const wl_message managerRequests[] = {
    {"create_virtual_pointer", "?on", createTypes},
    {"destroy", "", noTypes},
};
const wl_interface managerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2, managerRequests, 0, nullptr};
const wl_message pointerRequests[] = {
    {"motion", "uff", noTypes},       {"motion_absolute", "uuuuu", noTypes}, {"button", "uuu", noTypes},
    {"axis", "uuf", noTypes},         {"frame", "", noTypes},                {"axis_source", "u", noTypes},
    {"axis_stop", "uu", noTypes},     {"axis_discrete", "uufi", noTypes},    {"destroy", "", noTypes},
};
const wl_interface virtualPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9, pointerRequests, 0, nullptr};
enum Request : uint32_t { motionAbsolute = 1, button = 2, frame = 4, destroy = 8 };

struct Globals {
    wl_seat *seat = nullptr;
    wl_proxy *manager = nullptr;
};

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *globals = static_cast<Globals *>(data);
    if (!globals->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        globals->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, managerInterface.name) == 0)
        globals->manager = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &managerInterface, 1));
}

void onGlobalRemove(void *, wl_registry *, uint32_t)
{
}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

uint32_t milliseconds()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return 1;
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    if (wl_display_roundtrip(display) < 0 || !globals.seat || !globals.manager)
        return 1;
    auto *pointer = wl_proxy_marshal_constructor(globals.manager, 0, &virtualPointerInterface, globals.seat, nullptr);
    if (wl_display_roundtrip(display) < 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    unsigned x = 0, y = 0, width = 0, height = 0;
    while (std::scanf("%u %u %u %u", &x, &y, &width, &height) == 4) {
        wl_proxy_marshal(pointer, motionAbsolute, milliseconds(), x, y, width, height);
        wl_proxy_marshal(pointer, frame);
        wl_proxy_marshal(pointer, button, milliseconds(), uint32_t(BTN_LEFT), uint32_t(WL_POINTER_BUTTON_STATE_PRESSED));
        wl_proxy_marshal(pointer, frame);
        wl_proxy_marshal(pointer, button, milliseconds(), uint32_t(BTN_LEFT), uint32_t(WL_POINTER_BUTTON_STATE_RELEASED));
        wl_proxy_marshal(pointer, frame);
        if (wl_display_roundtrip(display) < 0)
            return 1;
        std::printf("ok\n");
        std::fflush(stdout);
    }
    wl_proxy_marshal(pointer, destroy);
    wl_proxy_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
