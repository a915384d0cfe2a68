/*
 * Covers the screens with surfaces that a caller's painter fills and that hand keys and clicks
 * back, once as a simulation drawing into images and once over Wayland's layer shell. The Wayland
 * side puts its state in a Connection that lives from show() to hide(). show() makes two round
 * trips, one to learn the globals and one to get the surfaces' sizes; after that socket notifiers
 * feed it from the Qt event loop. Compositor events reach the functions of layer_shell_overlay,
 * which change the Connection or Output passed as their data and paint again when a size, scale or
 * buffer changes.
 */
#include "Platform/Desktop/LayerShellOverlay.h"

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <list>

// Simulated

SimulatedLayerShellOverlay::SimulatedLayerShellOverlay(QList<QSize> outputs) : m_outputs(std::move(outputs))
{
}

// An earlier show is ended before availability is checked, so a failed call leaves nothing shown
// and keeps neither callback. While shown, m_images holds one image for each entry of m_outputs,
// at the same index.
bool SimulatedLayerShellOverlay::show(Painter painter, Input input)
{
    hide();
    if (!m_available)
        return false;
    m_painter = std::move(painter);
    m_input = std::move(input);
    m_shown = true;
    for (qsizetype i = 0; i < m_outputs.size(); ++i) {
        // paint() writes into an existing slot, so an empty image takes the place first.
        m_images.append(QImage());
        paint(int(i));
    }
    return true;
}

void SimulatedLayerShellOverlay::paint(int index)
{
    QImage image(m_outputs.at(index), QImage::Format_ARGB32_Premultiplied);
    // QImage leaves its pixels uninitialised, so what the painter does not touch has to be cleared
    // here.
    image.fill(Qt::transparent);
    if (m_painter) {
        QPainter painter(&image);
        m_painter(painter, image.size());
    }
    m_images[index] = image;
    ++m_paints;
}

void SimulatedLayerShellOverlay::repaint()
{
    for (qsizetype i = 0; m_shown && i < m_images.size(); ++i)
        paint(int(i));
}

void SimulatedLayerShellOverlay::hide()
{
    m_shown = false;
    m_images.clear();
    m_painter = nullptr;
    m_input = {};
}

int SimulatedLayerShellOverlay::surfaceCount() const
{
    return int(m_images.size());
}

bool SimulatedLayerShellOverlay::holdsKeyboard() const
{
    return m_shown && !m_images.isEmpty();
}

// Only show() looks at this flag: surfaces that are already up stay when it turns false.
void SimulatedLayerShellOverlay::setAvailable(bool available)
{
    m_available = available;
}

// While hidden only the size is kept, and the next show() paints it.
void SimulatedLayerShellOverlay::addOutput(const QSize &size)
{
    m_outputs.append(size);
    if (m_shown) {
        m_images.append(QImage());
        paint(int(m_images.size() - 1));
    }
}

void SimulatedLayerShellOverlay::removeOutput(int index)
{
    if (index < 0 || index >= m_outputs.size())
        return;
    // Both lists lose the same index; otherwise a later click would be reported with another
    // output's size.
    m_outputs.removeAt(index);
    if (m_shown)
        m_images.removeAt(index);
}

QList<QImage> SimulatedLayerShellOverlay::surfaces() const
{
    return m_images;
}

void SimulatedLayerShellOverlay::pressKey(int key)
{
    if (m_shown && m_input.keyPressed)
        m_input.keyPressed(key);
}

void SimulatedLayerShellOverlay::click(int surface, const QPointF &position)
{
    if (m_shown && m_input.clicked && surface >= 0 && surface < m_images.size())
        m_input.clicked(position, m_outputs.at(surface));
}

// Linux

namespace layer_shell_overlay {

// The newest version of each interface that is asked for. An object is never sent events newer
// than its bound version, so raising a number here means filling in the listener entries that
// version adds.
constexpr uint32_t compositorVersion = 4;
// Version 3 brings the release request used in destroyOutput(); the events added in version 4 have
// null entries in outputListener.
constexpr uint32_t outputVersion = 3;
constexpr uint32_t seatVersion = 5;
constexpr uint32_t layerShellVersion = 4;

} // namespace layer_shell_overlay

struct LinuxLayerShellOverlay::Connection {
    struct Output;
    // One shared-memory frame: the wl_buffer and our mapping of the same memory, which have to be
    // released together. busy runs from the commit in paint() to the compositor's release event,
    // and the pixels may not be touched in between.
    struct Buffer {
        Output *owner = nullptr;
        wl_buffer *buffer = nullptr;
        void *data = nullptr;
        size_t bytes = 0;
        QSize pixels;
        bool busy = false;
    };
    // One screen and the surface on it. name is the registry's number for the output, by which its
    // removal is announced; size is in surface units and is multiplied by scale to get buffer
    // pixels.
    struct Output {
        Connection *connection = nullptr;
        uint32_t name = 0;
        wl_output *proxy = nullptr;
        int scale = 1;
        wl_surface *surface = nullptr;
        zwlr_layer_surface_v1 *layerSurface = nullptr;
        QSize size;
        bool configured = false;
        // A painting waits for a buffer the compositor gives back.
        bool dirty = false;
        // Two, so that a new frame can be painted while the compositor still reads the last one.
        std::array<Buffer, 2> buffers;
    };

    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    zwlr_layer_shell_v1 *layerShell = nullptr;
    wl_seat *seat = nullptr;
    wl_keyboard *keyboard = nullptr;
    wl_pointer *pointer = nullptr;
    wl_cursor_theme *cursorTheme = nullptr;
    wl_surface *cursorSurface = nullptr;
    // A list, because listeners, Buffer::owner and pointerOutput hold plain pointers to the
    // elements, which must not move when other outputs come or go.
    std::list<Output> outputs;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    // Set on a connection error and not cleared: reading, flushing and repainting then do nothing
    // and surfaceCount() gives 0.
    bool failed = false;
    // Surfaces go on every output from show() on.
    bool covering = false;
    // Inside the event reading: the connection may not be destroyed before it returns.
    bool dispatching = false;
    // hide() came while dispatching: no input goes out any more.
    bool closing = false;
    bool keyboardFocus = false;
    // The keymap of the keyboard typing now: each keyboard numbers its keys its own way (a virtual
    // keyboard's Esc may be any key), so a key is known only through it.
    xkb_context *keymapContext = nullptr;
    xkb_keymap *keymap = nullptr;
    xkb_state *keymapState = nullptr;
    Output *pointerOutput = nullptr;
    QPointF pointerPosition;
    Painter painter;
    Input input;

    ~Connection();
    void addOutput(uint32_t name, uint32_t version);
    void createSurface(Output &output);
    void destroySurface(Output &output);
    void destroyOutput(std::list<Output>::iterator at);
    void paint(Output &output);
    Buffer *freeBuffer(Output &output, const QSize &pixels);
    void readEvents();
    void flush();
    void setCursor(uint32_t serial);
    void askForKeyboard();
    void setKeymap(int fd, uint32_t size);
    void dropKeymap();
    // The Qt key of a key the compositor numbers so (Qt::Key_unknown for all but Esc).
    int qtKey(uint32_t key) const;
    Output *outputOf(wl_surface *surface);
    int surfaceCount() const;

    static const wl_registry_listener registryListener;
    static const wl_output_listener outputListener;
    static const zwlr_layer_surface_v1_listener layerSurfaceListener;
    static const wl_buffer_listener bufferListener;
    static const wl_seat_listener seatListener;
    static const wl_keyboard_listener keyboardListener;
    static const wl_pointer_listener pointerListener;
};

namespace layer_shell_overlay {

using Connection = LinuxLayerShellOverlay::Connection;

// Runs for each global in the first listing and for those that appear later. The first compositor,
// shm, layer shell and seat are kept and further ones ignored, while every output is added.
void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *c = static_cast<Connection *>(data);
    const auto bind = [&](const wl_interface *type, uint32_t newest) {
        // Binding a version above the offered one is a protocol error: a compositor offered at 6
        // is bound at 4, one offered at 3 stays at 3.
        return wl_registry_bind(registry, name, type, std::min(version, newest));
    };
    if (!c->compositor && std::strcmp(interface, wl_compositor_interface.name) == 0) {
        c->compositor = static_cast<wl_compositor *>(bind(&wl_compositor_interface, compositorVersion));
    } else if (!c->shm && std::strcmp(interface, wl_shm_interface.name) == 0) {
        c->shm = static_cast<wl_shm *>(bind(&wl_shm_interface, 1));
    } else if (!c->layerShell && std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        c->layerShell = static_cast<zwlr_layer_shell_v1 *>(bind(&zwlr_layer_shell_v1_interface, layerShellVersion));
    } else if (!c->seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
        c->seat = static_cast<wl_seat *>(bind(&wl_seat_interface, seatVersion));
        wl_seat_add_listener(c->seat, &Connection::seatListener, c);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        c->addOutput(name, version);
    }
}

void onGlobalRemove(void *data, wl_registry *, uint32_t name)
{
    auto *c = static_cast<Connection *>(data);
    for (auto it = c->outputs.begin(); it != c->outputs.end(); ++it) {
        if (it->name == name) {
            // This erases the list element, so the loop must end here: the iterator is no longer
            // valid.
            c->destroyOutput(it);
            return;
        }
    }
}

void onOutputGeometry(void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *, const char *,
                      int32_t)
{
}

void onOutputMode(void *, wl_output *, uint32_t, int32_t, int32_t, int32_t)
{
}

// Closes a group of output changes, so a new scale is painted here and not in onOutputScale().
// Before the first configure there is no size to paint; onConfigure() then paints with the scale
// already stored.
void onOutputDone(void *data, wl_output *)
{
    auto *output = static_cast<Connection::Output *>(data);
    if (output->configured)
        output->connection->paint(*output);
}

void onOutputScale(void *data, wl_output *, int32_t factor)
{
    static_cast<Connection::Output *>(data)->scale = std::max(1, factor);
}

// The acknowledgement has to be sent before the commit that paint() makes for this size. Width and
// height are in surface units, not buffer pixels.
void onConfigure(void *data, zwlr_layer_surface_v1 *surface, uint32_t serial, uint32_t width, uint32_t height)
{
    auto *output = static_cast<Connection::Output *>(data);
    zwlr_layer_surface_v1_ack_configure(surface, serial);
    output->size = QSize(int(width), int(height));
    output->configured = true;
    output->connection->paint(*output);
}

// Only this output's surface goes. The Output stays in the list, uncovered until the next show().
void onClosed(void *data, zwlr_layer_surface_v1 *)
{
    auto *output = static_cast<Connection::Output *>(data);
    output->connection->destroySurface(*output);
}

// If a painting found no buffer, it is made up for now. However many were missed, one is enough,
// since the painter draws the current state.
void onBufferRelease(void *data, wl_buffer *)
{
    auto *buffer = static_cast<Connection::Buffer *>(data);
    buffer->busy = false;
    if (buffer->owner->dirty)
        buffer->owner->connection->paint(*buffer->owner);
}

// The event carries the full set of capabilities each time, so it is compared with the devices
// already held: only new ones are created and only lost ones dropped.
void onSeatCapabilities(void *data, wl_seat *seat, uint32_t capabilities)
{
    auto *c = static_cast<Connection *>(data);
    const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (keyboard && !c->keyboard) {
        c->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(c->keyboard, &Connection::keyboardListener, c);
    } else if (!keyboard && c->keyboard) {
        wl_keyboard_destroy(c->keyboard);
        c->keyboard = nullptr;
        // No leave event can arrive through the destroyed keyboard, so the focus is cleared by
        // hand.
        c->keyboardFocus = false;
    }
    if (pointer && !c->pointer) {
        c->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(c->pointer, &Connection::pointerListener, c);
    } else if (!pointer && c->pointer) {
        wl_pointer_destroy(c->pointer);
        c->pointer = nullptr;
        c->pointerOutput = nullptr;
    }
}

void onSeatName(void *, wl_seat *, const char *)
{
}

void onKeymap(void *data, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size)
{
    auto *c = static_cast<Connection *>(data);
    // The descriptor belongs to this handler whatever the format, so it is closed on both paths.
    // With an unknown format the old keymap must not stay, or keys would be read through the wrong
    // one.
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1)
        c->setKeymap(fd, size);
    else
        c->dropKeymap();
    ::close(fd);
    // A keymap comes with each keyboard that appears on the seat while the surfaces are up. A
    // compositor may hand a new keyboard to the focused window, or to no one, and gives it to a
    // layer surface when that surface asks for it: they ask again.
    c->askForKeyboard();
}

void onKeyboardEnter(void *data, wl_keyboard *, uint32_t, wl_surface *surface, wl_array *)
{
    auto *c = static_cast<Connection *>(data);
    c->keyboardFocus = c->outputOf(surface) != nullptr;
}

void onKeyboardLeave(void *data, wl_keyboard *, uint32_t, wl_surface *)
{
    static_cast<Connection *>(data)->keyboardFocus = false;
}

// Reports every key pressed while one of the surfaces has the focus; those other than Esc arrive
// as Qt::Key_unknown. A held key is reported once, because repeating is left to the client in
// Wayland and onRepeatInfo() ignores it.
void onKey(void *data, wl_keyboard *, uint32_t, uint32_t, uint32_t key, uint32_t state)
{
    auto *c = static_cast<Connection *>(data);
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !c->keyboardFocus || c->closing || !c->input.keyPressed)
        return;
    c->input.keyPressed(c->qtKey(key));
}

void onModifiers(void *data, wl_keyboard *, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                 uint32_t group)
{
    auto *c = static_cast<Connection *>(data);
    // Wayland sends the final masks, so no single key changes the state here. The group goes in as
    // the locked layout, with the depressed and latched layouts left at 0.
    if (c->keymapState)
        xkb_state_update_mask(c->keymapState, depressed, latched, locked, 0, 0, group);
}

void onRepeatInfo(void *, wl_keyboard *, int32_t, int32_t)
{
}

void onPointerEnter(void *data, wl_pointer *, uint32_t serial, wl_surface *surface, wl_fixed_t x, wl_fixed_t y)
{
    auto *c = static_cast<Connection *>(data);
    c->pointerOutput = c->outputOf(surface);
    // Coordinates are fixed-point numbers in 1/256 units relative to the surface: a raw 2688 is
    // 10.5. The position is taken on enter too, since a click may come without any motion before
    // it.
    c->pointerPosition = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
    if (c->pointerOutput)
        c->setCursor(serial);
}

void onPointerLeave(void *data, wl_pointer *, uint32_t, wl_surface *)
{
    static_cast<Connection *>(data)->pointerOutput = nullptr;
}

void onPointerMotion(void *data, wl_pointer *, uint32_t, wl_fixed_t x, wl_fixed_t y)
{
    static_cast<Connection *>(data)->pointerPosition = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
}

// A click is the release of the left button. The event has no position of its own, so the last one
// from enter or motion is used, in the same units and with the same size the painter gets.
void onPointerButton(void *data, wl_pointer *, uint32_t, uint32_t, uint32_t button, uint32_t state)
{
    auto *c = static_cast<Connection *>(data);
    if (button != BTN_LEFT || state != WL_POINTER_BUTTON_STATE_RELEASED || !c->pointerOutput || c->closing ||
        !c->input.clicked)
        return;
    c->input.clicked(c->pointerPosition, c->pointerOutput->size);
}

void onPointerAxis(void *, wl_pointer *, uint32_t, uint32_t, wl_fixed_t)
{
}

void onPointerFrame(void *, wl_pointer *)
{
}

void onPointerAxisSource(void *, wl_pointer *, uint32_t)
{
}

void onPointerAxisStop(void *, wl_pointer *, uint32_t, uint32_t)
{
}

void onPointerAxisDiscrete(void *, wl_pointer *, uint32_t, int32_t)
{
}

} // namespace layer_shell_overlay

const wl_registry_listener LinuxLayerShellOverlay::Connection::registryListener = {layer_shell_overlay::onGlobal,
                                                                                   layer_shell_overlay::onGlobalRemove};
// The null entries belong to events of version 4, and outputs are bound at 3 at most. libwayland
// aborts on an event whose entry is null, which is also why ignored events have empty handlers.
const wl_output_listener LinuxLayerShellOverlay::Connection::outputListener = {layer_shell_overlay::onOutputGeometry,
                                                                               layer_shell_overlay::onOutputMode,
                                                                               layer_shell_overlay::onOutputDone,
                                                                               layer_shell_overlay::onOutputScale,
                                                                               nullptr,
                                                                               nullptr};
const zwlr_layer_surface_v1_listener LinuxLayerShellOverlay::Connection::layerSurfaceListener = {
    layer_shell_overlay::onConfigure, layer_shell_overlay::onClosed};
const wl_buffer_listener LinuxLayerShellOverlay::Connection::bufferListener = {layer_shell_overlay::onBufferRelease};
const wl_seat_listener LinuxLayerShellOverlay::Connection::seatListener = {layer_shell_overlay::onSeatCapabilities,
                                                                           layer_shell_overlay::onSeatName};
const wl_keyboard_listener LinuxLayerShellOverlay::Connection::keyboardListener = {
    layer_shell_overlay::onKeymap, layer_shell_overlay::onKeyboardEnter, layer_shell_overlay::onKeyboardLeave,
    layer_shell_overlay::onKey,    layer_shell_overlay::onModifiers,     layer_shell_overlay::onRepeatInfo};
// Version 5, the newest the seat is bound at, sends events up to the discrete axis; the null entry
// is for a later version.
const wl_pointer_listener LinuxLayerShellOverlay::Connection::pointerListener = {
    layer_shell_overlay::onPointerEnter,        layer_shell_overlay::onPointerLeave,
    layer_shell_overlay::onPointerMotion,       layer_shell_overlay::onPointerButton,
    layer_shell_overlay::onPointerAxis,         layer_shell_overlay::onPointerFrame,
    layer_shell_overlay::onPointerAxisSource,   layer_shell_overlay::onPointerAxisStop,
    layer_shell_overlay::onPointerAxisDiscrete, nullptr};

void LinuxLayerShellOverlay::Connection::addOutput(uint32_t name, uint32_t version)
{
    // The element is put in the list first, so that the addresses given to the buffers and the
    // listener below are its final ones.
    Output &output = outputs.emplace_back();
    output.connection = this;
    output.name = name;
    output.proxy = static_cast<wl_output *>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, layer_shell_overlay::outputVersion)));
    for (Buffer &buffer : output.buffers)
        buffer.owner = &output;
    wl_output_add_listener(output.proxy, &outputListener, &output);
    // Outputs of the first listing get their surfaces once the layer shell is known to be there.
    if (covering)
        createSurface(output);
}

// Sends the surface's first state without a picture; painting begins in onConfigure(). Does
// nothing when the output already has a surface.
void LinuxLayerShellOverlay::Connection::createSurface(Output &output)
{
    if (output.surface || !compositor || !layerShell)
        return;
    output.surface = wl_compositor_create_surface(compositor);
    output.layerSurface = zwlr_layer_shell_v1_get_layer_surface(layerShell, output.surface, output.proxy,
                                                                ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "dorv-break");
    zwlr_layer_surface_v1_add_listener(output.layerSurface, &layerSurfaceListener, &output);
    // A size of 0 by 0 is allowed only with opposite edges anchored, and asks the compositor to
    // choose: anchored to all four edges, the surface gets the full output.
    zwlr_layer_surface_v1_set_size(output.layerSurface, 0, 0);
    zwlr_layer_surface_v1_set_anchor(output.layerSurface,
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                         ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // With -1 the surface also stretches under panels and docks instead of being moved out of
    // their reserved space.
    zwlr_layer_surface_v1_set_exclusive_zone(output.layerSurface, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(output.layerSurface,
                                                     ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    // This commit must carry no buffer: the compositor answers it with the first configure, and
    // attaching a picture before that is a protocol error.
    wl_surface_commit(output.surface);
}

void LinuxLayerShellOverlay::Connection::destroySurface(Output &output)
{
    // The output may be erased right after this, so the pointer to it must not survive.
    if (pointerOutput == &output)
        pointerOutput = nullptr;
    // Frees both frames even when busy, since the surface showing them goes too. The owner is set
    // again because the reset clears it and the Output may live on.
    for (Buffer &buffer : output.buffers) {
        if (buffer.buffer)
            wl_buffer_destroy(buffer.buffer);
        if (buffer.data)
            ::munmap(buffer.data, buffer.bytes);
        buffer = Buffer{};
        buffer.owner = &output;
    }
    // The layer surface is a role of the wl_surface and has to be destroyed before it.
    if (output.layerSurface)
        zwlr_layer_surface_v1_destroy(output.layerSurface);
    if (output.surface)
        wl_surface_destroy(output.surface);
    output.layerSurface = nullptr;
    output.surface = nullptr;
    output.configured = false;
    output.dirty = false;
}

void LinuxLayerShellOverlay::Connection::destroyOutput(std::list<Output>::iterator at)
{
    destroySurface(*at);
    // The release request exists only from version 3 on; for older outputs just the client's own
    // object can be dropped.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy *>(at->proxy)) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(at->proxy);
    else
        wl_output_destroy(at->proxy);
    outputs.erase(at);
}

// Looks for an idle buffer of the right size, else rebuilds the first idle one at that size. Gives
// null when both are busy or the memory cannot be had. The caller marks the buffer busy after
// committing it.
LinuxLayerShellOverlay::Connection::Buffer *LinuxLayerShellOverlay::Connection::freeBuffer(Output &output,
                                                                                           const QSize &pixels)
{
    Buffer *free = nullptr;
    for (Buffer &buffer : output.buffers) {
        if (!buffer.busy && buffer.buffer && buffer.pixels == pixels)
            return &buffer;
        if (!buffer.busy && !free)
            free = &buffer;
    }
    if (!free)
        return nullptr;
    // An idle buffer of another size, left from before a resize or scale change: the compositor
    // has given it back, so its memory may go.
    if (free->buffer) {
        wl_buffer_destroy(free->buffer);
        ::munmap(free->data, free->bytes);
        *free = Buffer{};
        free->owner = &output;
    }
    // Four bytes a pixel without padding: 1920 by 1080 gives a stride of 7680 and 8294400 bytes.
    const int stride = pixels.width() * 4;
    const size_t bytes = size_t(stride) * size_t(pixels.height());
    const int fd = ::memfd_create("dorv-break", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Starting from MAP_FAILED lets one check below cover both calls. The new file is empty, and
    // touching mapped pages beyond its end would raise SIGBUS, so it has to be grown before use.
    void *data = MAP_FAILED;
    if (::ftruncate(fd, off_t(bytes)) == 0)
        data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    // The pool and the descriptor are needed only to create the buffer: the buffer keeps the
    // compositor's side of the memory alive, and our mapping outlasts the closed descriptor.
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, int32_t(bytes));
    free->buffer = wl_shm_pool_create_buffer(pool, 0, pixels.width(), pixels.height(), stride, WL_SHM_FORMAT_ARGB8888);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    wl_buffer_add_listener(free->buffer, &bufferListener, free);
    free->data = data;
    free->bytes = bytes;
    free->pixels = pixels;
    return free;
}

// Draws one full frame and commits it. Called for a configure, an output change, a released buffer
// and repaint(); it only queues requests, and the caller's flush sends them.
void LinuxLayerShellOverlay::Connection::paint(Output &output)
{
    if (!output.surface || !output.configured || output.size.isEmpty() || closing)
        return;
    // Surfaces know a buffer scale only from version 3 on. At scale 2 an output of 1280 by 720
    // gets a buffer of 2560 by 1440, while the painter still works in 1280 by 720.
    const int scale = wl_proxy_get_version(reinterpret_cast<wl_proxy *>(compositor)) >= 3 ? output.scale : 1;
    const QSize pixels = output.size * scale;
    Buffer *buffer = freeBuffer(output, pixels);
    // With both buffers at the compositor the frame is put off, and onBufferRelease() paints it.
    if (!buffer) {
        output.dirty = true;
        return;
    }
    output.dirty = false;
    // ARGB8888 is QImage's premultiplied ARGB32 on a little-endian machine.
    QImage image(static_cast<uchar *>(buffer->data), pixels.width(), pixels.height(), pixels.width() * 4,
                 QImage::Format_ARGB32_Premultiplied);
    // A reused buffer still holds an older frame, which would show through wherever the painter
    // leaves pixels alone.
    image.fill(Qt::transparent);
    if (painter) {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        painter(p, output.size);
    }
    if (scale != 1)
        wl_surface_set_buffer_scale(output.surface, scale);
    wl_surface_attach(output.surface, buffer->buffer, 0, 0);
    // The whole surface is marked as changed, since every frame is drawn from nothing. The
    // attached buffer and the damage take effect together with the commit.
    wl_surface_damage(output.surface, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(output.surface);
    buffer->busy = true;
}

void LinuxLayerShellOverlay::Connection::setCursor(uint32_t serial)
{
    // The arrow of the user's cursor theme; a client that sets none keeps whatever was last shown.
    if (!cursorTheme) {
        const int size = qEnvironmentVariableIntValue("XCURSOR_SIZE");
        const QByteArray theme = qgetenv("XCURSOR_THEME");
        // A null theme name means the default theme, and 24 stands in when XCURSOR_SIZE is unset,
        // not a number or not positive. The theme is loaded once and kept, as its images are used
        // on every enter.
        cursorTheme = wl_cursor_theme_load(theme.isEmpty() ? nullptr : theme.constData(), size > 0 ? size : 24, shm);
    }
    wl_cursor *arrow = cursorTheme ? wl_cursor_theme_get_cursor(cursorTheme, "left_ptr") : nullptr;
    if (!arrow || arrow->image_count == 0)
        return;
    // Only the first picture is used, so an animated cursor stands still.
    wl_cursor_image *image = arrow->images[0];
    // The buffer belongs to the cursor theme and must not be destroyed here.
    wl_buffer *buffer = wl_cursor_image_get_buffer(image);
    if (!buffer)
        return;
    if (!cursorSurface)
        cursorSurface = wl_compositor_create_surface(compositor);
    // The serial has to be that of the latest enter event, so the cursor is set anew on each enter
    // while its surface is reused.
    wl_pointer_set_cursor(pointer, serial, cursorSurface, int32_t(image->hotspot_x), int32_t(image->hotspot_y));
    wl_surface_attach(cursorSurface, buffer, 0, 0);
    wl_surface_damage(cursorSurface, 0, 0, int32_t(image->width), int32_t(image->height));
    wl_surface_commit(cursorSurface);
}

void LinuxLayerShellOverlay::Connection::askForKeyboard()
{
    if (closing)
        return;
    for (Output &output : outputs) {
        if (!output.layerSurface || !output.configured)
            continue;
        // Interactivity takes effect only on commit. Without the commit in between, the compositor
        // would see exclusive followed by exclusive, hence no change and no new request for the
        // keyboard.
        zwlr_layer_surface_v1_set_keyboard_interactivity(output.layerSurface,
                                                         ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
        wl_surface_commit(output.surface);
        zwlr_layer_surface_v1_set_keyboard_interactivity(output.layerSurface,
                                                         ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
        wl_surface_commit(output.surface);
    }
}

void LinuxLayerShellOverlay::Connection::setKeymap(int fd, uint32_t size)
{
    // The old keymap goes first, so if mapping or compiling the new one fails, qtKey() falls back
    // to the kernel's numbers instead of reading through another keyboard's keymap.
    dropKeymap();
    void *text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text == MAP_FAILED)
        return;
    if (!keymapContext)
        keymapContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (keymapContext)
        keymap = xkb_keymap_new_from_string(keymapContext, static_cast<const char *>(text), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS);
    ::munmap(text, size);
    if (keymap)
        keymapState = xkb_state_new(keymap);
}

// Clearing both pointers lets this run repeatedly, and a null keymapState is what tells qtKey()
// that there is no keymap.
void LinuxLayerShellOverlay::Connection::dropKeymap()
{
    if (keymapState)
        xkb_state_unref(keymapState);
    if (keymap)
        xkb_keymap_unref(keymap);
    keymapState = nullptr;
    keymap = nullptr;
}

// As an example, Esc is 1 for the kernel and 9 in the keymap, but only the symbol found there
// decides: a key numbered 30 that yields Escape counts as Esc too.
int LinuxLayerShellOverlay::Connection::qtKey(uint32_t key) const
{
    // Without a keymap the kernel's numbering is the best guess.
    if (!keymapState)
        return key == KEY_ESC ? int(Qt::Key_Escape) : int(Qt::Key_unknown);
    // The keymap numbers keys as the kernel does, plus 8.
    return xkb_state_key_get_one_sym(keymapState, key + 8) == XKB_KEY_Escape ? int(Qt::Key_Escape)
                                                                             : int(Qt::Key_unknown);
}

LinuxLayerShellOverlay::Connection::Output *LinuxLayerShellOverlay::Connection::outputOf(wl_surface *surface)
{
    for (Output &output : outputs) {
        // The check for null matters: outputs without a surface hold null themselves and would
        // match it.
        if (surface && output.surface == surface)
            return &output;
    }
    return nullptr;
}

// A failed or closing connection may still own surface objects, but they no longer count as shown.
int LinuxLayerShellOverlay::Connection::surfaceCount() const
{
    if (failed || closing)
        return 0;
    return int(std::count_if(outputs.cbegin(), outputs.cend(), [](const Output &o) { return o.surface != nullptr; }));
}

void LinuxLayerShellOverlay::Connection::flush()
{
    if (failed)
        return;
    // What does not fit the socket now goes once the compositor has read.
    const bool whole = wl_display_flush(display) >= 0;
    // EAGAIN only means that the socket is full and the rest stays queued; any other error ends
    // the connection.
    if (!whole && errno != EAGAIN) {
        failed = true;
        return;
    }
    // Enabled only while something is left to send: a socket is writable nearly all the time, and
    // the notifier would otherwise fire without pause.
    if (writable)
        writable->setEnabled(!whole);
}

void LinuxLayerShellOverlay::Connection::readEvents()
{
    if (failed)
        return;
    // libwayland refuses to prepare a read while events are still queued, so these are handled
    // first, until the queue is empty.
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
            failed = true;
            return;
        }
    }
    // The socket is readable: this read does not wait.
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
        failed = true;
        return;
    }
    // The handlers have queued requests such as acknowledgements and new frames, which would
    // otherwise wait for the next flush.
    flush();
}

LinuxLayerShellOverlay::Connection::~Connection()
{
    // The notifiers watch the display's descriptor, so they go before the disconnect closes it.
    readable.reset();
    writable.reset();
    if (!display)
        return;
    // Layer surfaces and outputs go while the globals they were made from still exist.
    while (!outputs.empty())
        destroyOutput(outputs.begin());
    if (cursorSurface)
        wl_surface_destroy(cursorSurface);
    if (cursorTheme)
        wl_cursor_theme_destroy(cursorTheme);
    dropKeymap();
    if (keymapContext)
        xkb_context_unref(keymapContext);
    // The release requests tell the compositor that the device is given up, but only newer
    // versions have them; destroy just frees the client's object.
    const auto version = [](void *proxy) { return wl_proxy_get_version(static_cast<wl_proxy *>(proxy)); };
    if (keyboard)
        version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION ? wl_keyboard_release(keyboard)
                                                               : wl_keyboard_destroy(keyboard);
    if (pointer)
        version(pointer) >= WL_POINTER_RELEASE_SINCE_VERSION ? wl_pointer_release(pointer)
                                                             : wl_pointer_destroy(pointer);
    if (seat)
        version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION ? wl_seat_release(seat) : wl_seat_destroy(seat);
    if (layerShell)
        zwlr_layer_shell_v1_destroy(layerShell);
    if (shm)
        wl_shm_destroy(shm);
    if (compositor)
        wl_compositor_destroy(compositor);
    if (registry)
        wl_registry_destroy(registry);
    // Disconnecting does not send what is still queued, so it is flushed first.
    wl_display_flush(display);
    wl_display_disconnect(display);
}

LinuxLayerShellOverlay::LinuxLayerShellOverlay(QString display) : m_display(std::move(display))
{
}

LinuxLayerShellOverlay::~LinuxLayerShellOverlay() = default;

bool LinuxLayerShellOverlay::show(Painter painter, Input input)
{
    hide();
    auto c = std::make_unique<Connection>();
    const QByteArray name = m_display.toLocal8Bit();
    // Null lets libwayland choose the display itself, from WAYLAND_DISPLAY.
    c->display = wl_display_connect(m_display.isEmpty() ? nullptr : name.constData());
    if (!c->display)
        return false;
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &Connection::registryListener, c.get());
    // The first round trip brings the list of globals. Every early return from here on destroys c,
    // whose destructor releases whatever was bound so far.
    if (wl_display_roundtrip(c->display) < 0 || !c->compositor || !c->shm || !c->layerShell)
        return false;
    c->painter = std::move(painter);
    c->input = std::move(input);
    // From now on addOutput() creates surfaces itself; the loop below serves the outputs listed
    // before.
    c->covering = true;
    for (Connection::Output &output : c->outputs)
        c->createSurface(output);
    // The surfaces' first sizes come back, and their first frames go out, before show() returns.
    if (wl_display_roundtrip(c->display) < 0)
        return false;
    const int fd = wl_display_get_fd(c->display);
    // c is moved into m_connection below, but the object keeps its address. The notifiers that
    // hold this pointer belong to the connection and die with it.
    Connection *connection = c.get();
    // A connection that failed stays, without surfaces, until the next show() or hide().
    const auto guarded = [connection](void (Connection::*step)()) {
        connection->dispatching = true;
        (connection->*step)();
        connection->dispatching = false;
        // A broken socket stays readable, so a notifier left on would fire endlessly.
        if (connection->failed) {
            connection->readable->setEnabled(false);
            connection->writable->setEnabled(false);
        }
    };
    c->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(c->readable.get(), &QSocketNotifier::activated, [guarded] { guarded(&Connection::readEvents); });
    c->writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // Notifiers start enabled; this one waits until flush() has something left over.
    c->writable->setEnabled(false);
    QObject::connect(c->writable.get(), &QSocketNotifier::activated, [guarded] { guarded(&Connection::flush); });
    m_connection = std::move(c);
    // Sends what the handlers queued at the end of the second round trip, including the first
    // frames.
    m_connection->flush();
    return m_connection->surfaceCount() > 0;
}

void LinuxLayerShellOverlay::repaint()
{
    if (!m_connection || m_connection->failed || m_connection->closing)
        return;
    // Outputs with no idle buffer are only marked dirty here and are painted when one comes back.
    for (Connection::Output &output : m_connection->outputs)
        m_connection->paint(output);
    m_connection->flush();
}

void LinuxLayerShellOverlay::hide()
{
    dropClosed();
    if (!m_connection)
        return;
    // Asked from a key or a click: the connection goes once its event reading has returned.
    if (m_connection->dispatching) {
        // Moving it out leaves m_connection empty, so the same key or click handler may call
        // show() again at once. The closing flag stops painting and input for the events still
        // being handled.
        m_closed = std::move(m_connection);
        m_closed->closing = true;
        m_closed->readable->setEnabled(false);
        m_closed->writable->setEnabled(false);
        // The overlay itself may be destroyed before the timer fires; the weak pointer then no
        // longer locks and this is not touched.
        QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(m_alive)] {
            if (alive.lock())
                dropClosed();
        });
        return;
    }
    m_connection.reset();
}

// Called from hide() and from the timer, whichever comes first; while events are still being read
// the connection is left for a later call.
void LinuxLayerShellOverlay::dropClosed()
{
    if (m_closed && !m_closed->dispatching)
        m_closed.reset();
}

int LinuxLayerShellOverlay::surfaceCount() const
{
    return m_connection ? m_connection->surfaceCount() : 0;
}

// True only after the compositor has given a surface the keyboard; having asked for it is not
// enough.
bool LinuxLayerShellOverlay::holdsKeyboard() const
{
    return m_connection && m_connection->keyboardFocus;
}
