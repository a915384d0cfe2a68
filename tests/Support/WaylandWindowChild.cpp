// A native Wayland app for the compositor tests: one xdg toplevel with the app id and title it is
// given, on the compositor of WAYLAND_DISPLAY. Exits 0 when the compositor asks the window to
// close, 1 when the compositor cannot be reached or goes away.
//   dorv_wayland_window_child APP_ID TITLE

#include "xdg-shell-client-protocol.h"

#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {

// State the listeners share with main: onGlobal fills the three globals, onSurfaceConfigure makes
// the buffer on first need, and onToplevelClose sets the flag that ends main's loop. It must
// outlive the dispatching, as the listeners hold its address.
struct Window {
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    xdg_wm_base *shell = nullptr;
    wl_surface *surface = nullptr;
    wl_buffer *buffer = nullptr;
    bool closed = false;
};

constexpr int side = 64;

// Runs once for each global the compositor announces, during main's first roundtrip. What is not
// matched stays null, which main checks before using it.
void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *window = static_cast<Window *>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        window->compositor =
            static_cast<wl_compositor *>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        window->shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        window->shell = static_cast<xdg_wm_base *>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}

void onGlobalRemove(void *, wl_registry *, uint32_t)
{
}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

// A compositor may take a window that leaves pings unanswered for hung, so the same serial goes
// straight back.
void onPing(void *, xdg_wm_base *shell, uint32_t serial)
{
    xdg_wm_base_pong(shell, serial);
}

const xdg_wm_base_listener shellListener = {onPing};

// Makes a shared memory file, paints it and hands it to the compositor as one buffer. At 4 bytes a
// pixel, a row is 64 * 4 = 256 bytes and the whole 16384. Returns null when the memory cannot be
// made or mapped.
wl_buffer *makeBuffer(wl_shm *shm)
{
    const int stride = side * 4;
    const int size = stride * side;
    const int fd = ::memfd_create("dorv-window", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        return nullptr;
    void *pixels = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    // Every byte is 0x80, so each pixel is mid grey whatever the byte order; XRGB ignores the
    // fourth byte.
    std::memset(pixels, 0x80, size_t(size));
    ::munmap(pixels, size_t(size));
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, size);
    wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, side, side, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, so the pool object can go at once.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    return buffer;
}

// Shows the window. xdg-shell forbids attaching a buffer before the first configure, so drawing
// starts here and not in main. Later configures commit the same buffer again.
void onSurfaceConfigure(void *data, xdg_surface *surface, uint32_t serial)
{
    auto *window = static_cast<Window *>(data);
    // The ack must come before the commit that answers this configure.
    xdg_surface_ack_configure(surface, serial);
    if (!window->buffer)
        window->buffer = makeBuffer(window->shm);
    wl_surface_attach(window->surface, window->buffer, 0, 0);
    wl_surface_damage(window->surface, 0, 0, side, side);
    wl_surface_commit(window->surface);
}

const xdg_surface_listener surfaceListener = {onSurfaceConfigure};

// The suggested size is ignored: the window stays 64 by 64.
void onToplevelConfigure(void *, xdg_toplevel *, int32_t, int32_t, wl_array *)
{
}

void onToplevelClose(void *data, xdg_toplevel *)
{
    static_cast<Window *>(data)->closed = true;
}

// Bound at version 1: the later events (bounds, capabilities) never come.
const xdg_toplevel_listener toplevelListener = {onToplevelConfigure, onToplevelClose, nullptr, nullptr};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s APP_ID TITLE\n", argv[0]);
        return 2;
    }
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no compositor\n");
        return 1;
    }
    Window window;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &window);
    // The globals are announced in answer to the registry request, so they are known only after
    // this roundtrip.
    if (wl_display_roundtrip(display) < 0 || !window.compositor || !window.shm || !window.shell) {
        std::fprintf(stderr, "the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return 1;
    }
    xdg_wm_base_add_listener(window.shell, &shellListener, nullptr);
    window.surface = wl_compositor_create_surface(window.compositor);
    xdg_surface *surface = xdg_wm_base_get_xdg_surface(window.shell, window.surface);
    xdg_surface_add_listener(surface, &surfaceListener, &window);
    xdg_toplevel *toplevel = xdg_surface_get_toplevel(surface);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, &window);
    xdg_toplevel_set_app_id(toplevel, argv[1]);
    xdg_toplevel_set_title(toplevel, argv[2]);
    // This first commit carries no buffer. It tells the compositor that the role, app id and title
    // are set, and asks for the configure that onSurfaceConfigure answers.
    wl_surface_commit(window.surface);
    // Each dispatch waits for events and runs the listeners on this thread, so the flag needs no
    // lock. A negative result means the connection is lost.
    while (!window.closed) {
        if (wl_display_dispatch(display) < 0)
            return 1;
    }
    // Role objects go first: xdg-shell wants the toplevel destroyed before its xdg_surface, and
    // that before the wl_surface. The shell follows once no surface made from it is left.
    xdg_toplevel_destroy(toplevel);
    xdg_surface_destroy(surface);
    wl_surface_destroy(window.surface);
    // Still null if the close came before any configure.
    if (window.buffer)
        wl_buffer_destroy(window.buffer);
    xdg_wm_base_destroy(window.shell);
    wl_shm_destroy(window.shm);
    wl_compositor_destroy(window.compositor);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
