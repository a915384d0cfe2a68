// A pointer of the compositor tests' own, on the seat of the compositor of WAYLAND_DISPLAY (one
// offering wlroots' virtual pointer). It reads one command a line and answers "ok" once the
// compositor has taken it ("ready" first, "error" for a line it cannot do):
//   move X Y WIDTH HEIGHT   to (X, Y) of an output layout WIDTH by HEIGHT
//   click                   the left button pressed and released
//   wheel DX DY             the wheel turned DX notches sideways (right) and DY down
// It stays until its input ends, so the seat keeps one pointer.

#include "virtual-pointer-client-protocol.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <linux/input-event-codes.h>
#include <string>
#include <wayland-client.h>

namespace {

struct Globals {
    wl_seat *seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *manager = nullptr;
};

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
        globals->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        globals->manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

void onGlobalRemove(void *, wl_registry *, uint32_t)
{
}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

uint32_t now()
{
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// One wheel notch a step, as a mouse wheel sends them.
void turn(zwlr_virtual_pointer_v1 *pointer, uint32_t axis, int notches)
{
    const int step = notches < 0 ? -1 : 1;
    for (int i = 0; i != notches; i += step) {
        zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(pointer, now(), axis, wl_fixed_from_int(15 * step), step);
        zwlr_virtual_pointer_v1_frame(pointer);
    }
}

} // namespace

int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::puts("error");
        return 1;
    }
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.manager) {
        std::puts("error");
        return 1;
    }
    zwlr_virtual_pointer_v1 *pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
    if (wl_display_roundtrip(display) < 0)
        return 1;
    std::puts("ready");
    std::fflush(stdout);

    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        unsigned x = 0, y = 0, width = 0, height = 0;
        int dx = 0, dy = 0;
        bool done = true;
        if (std::sscanf(line, "move %u %u %u %u", &x, &y, &width, &height) == 4) {
            zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), x, y, width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (std::strncmp(line, "click", 5) == 0) {
            for (const auto state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
                zwlr_virtual_pointer_v1_button(pointer, now(), BTN_LEFT, state);
                zwlr_virtual_pointer_v1_frame(pointer);
            }
        } else if (std::sscanf(line, "wheel %d %d", &dx, &dy) == 2) {
            turn(pointer, WL_POINTER_AXIS_HORIZONTAL_SCROLL, dx);
            turn(pointer, WL_POINTER_AXIS_VERTICAL_SCROLL, dy);
        } else {
            done = false;
        }
        if (wl_display_roundtrip(display) < 0)
            return 1;
        std::puts(done ? "ok" : "error");
        std::fflush(stdout);
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
    if (globals.seat)
        wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
