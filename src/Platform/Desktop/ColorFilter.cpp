/*
 * Offers a colour filter as a set of callables, each of which may be empty, with one
 * implementation in memory and one for X11. functions() decides at the moment it is called which
 * callables exist; the callables then work on the object that made them. The simulated filter
 * keeps its state and a log of calls under one mutex. The Linux filter has no filter state of its
 * own: switching on launches a compositor with a grayscale shader as a child process, switching
 * off terminates it, and whether that child runs is the answer to the query.
 */
#include "Platform/Desktop/ColorFilter.h"

#include "Platform/System/ChildProcesses.h"

#include <QStandardPaths>
#include <xcb/xcb.h>

// Simulated

SimulatedColorFilter::SimulatedColorFilter(bool present) : m_hasSet(present), m_hasGet(present), m_hasType(present)
{
}

ColorFilterFunctions SimulatedColorFilter::functions()
{
    // Covers reading the three flags. The lambdas lock the same mutex again, which is not
    // recursive, so they must run after this function has returned and not from inside it.
    std::lock_guard lock(m_mutex);
    ColorFilterFunctions f;
    if (m_hasSet)
        f.setCategoryEnabled = [this](qint32 category, bool enabled) {
            std::lock_guard lock(m_mutex);
            m_enabled[category] = enabled;
            m_calls.push_back({QStringLiteral("setCategoryEnabled"), category, enabled ? 1 : 0});
        };
    if (m_hasGet)
        f.getCategoryEnabled = [this](qint32 category) {
            std::lock_guard lock(m_mutex);
            m_calls.push_back({QStringLiteral("getCategoryEnabled"), category, 0});
            // A category that was never set is inserted here as false, so it reads as off.
            return m_enabled[category];
        };
    if (m_hasType)
        f.setType = [this](qint32 category, qint32 type) {
            std::lock_guard lock(m_mutex);
            m_type[category] = type;
            m_calls.push_back({QStringLiteral("setType"), category, type});
        };
    return f;
}

// Affects later calls of functions() only; callables handed out before keep working whatever the
// flags say now.
void SimulatedColorFilter::setPresent(bool setCategoryEnabled, bool getCategoryEnabled, bool setType)
{
    std::lock_guard lock(m_mutex);
    m_hasSet = setCategoryEnabled;
    m_hasGet = getCategoryEnabled;
    m_hasType = setType;
}

// Leaves m_calls alone, so the log holds just what went through the callables.
void SimulatedColorFilter::setEnabledOutside(qint32 category, bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_enabled[category] = enabled;
}

bool SimulatedColorFilter::isEnabled(qint32 category) const
{
    std::lock_guard lock(m_mutex);
    // Looks up with find because operator[] would insert and cannot be used in a const method; an
    // unknown category is off.
    const auto it = m_enabled.find(category);
    return it != m_enabled.end() && it->second;
}

std::vector<SimulatedColorFilter::Call> SimulatedColorFilter::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void SimulatedColorFilter::clearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

// Linux

const char *const LinuxColorFilter::grayscaleShader = R"(uniform sampler2D tex;
uniform float opacity;

void main() {
    vec4 c = texture2D(tex, gl_TexCoord[0].xy);
    float y = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
    gl_FragColor = vec4(y, y, y, c.a) * opacity;
}
)";

// The child processes object is kept by reference and used by start(), so it must outlive this
// filter.
LinuxColorFilter::LinuxColorFilter(ChildProcesses &children, QString displayName, QString compositorProgram)
    : m_children(children), m_displayName(std::move(displayName)), m_program(std::move(compositorProgram))
{
}

LinuxColorFilter::~LinuxColorFilter()
{
    *m_alive = false;
    stop();
}

namespace {

// Whether a compositing manager holds the screen's compositor selection.
bool compositorSelectionOwned(xcb_connection_t *c, int screen)
{
    // The selection is per screen: screen 0 gives _NET_WM_CM_S0.
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(screen);
    // The 0 lets the server create the atom if it does not exist yet, so a null reply means the
    // request failed, which counts as not owned.
    auto *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(selection.size()), selection.constData()), nullptr);
    bool owned = false;
    if (atom) {
        auto *owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_NONE;
        // Replies from xcb are allocated for the caller to free; free accepts the null of a failed
        // request.
        free(owner);
    }
    free(atom);
    return owned;
}

} // namespace

bool LinuxColorFilter::otherCompositorRuns(const QString &displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    int screen = 0;
    // A null name makes xcb read $DISPLAY. The call also fills in the default screen, and returns
    // a connection object even on failure, which still has to be disconnected.
    xcb_connection_t *c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen);
    const bool owned = !xcb_connection_has_error(c) && compositorSelectionOwned(c, screen);
    xcb_disconnect(c);
    return owned;
}

ColorFilterFunctions LinuxColorFilter::functions()
{
    ColorFilterFunctions f;
    const QByteArray name = m_displayName.toLocal8Bit();
    // One connection says both whether there is a display and whether another compositor runs on it.
    int screen = 0;
    xcb_connection_t *c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screen);
    // The order matters: the selection is asked for last, as it needs a working connection and
    // costs round trips to the server.
    const bool usable = !xcb_connection_has_error(c) && !QStandardPaths::findExecutable(m_program).isEmpty()
                        && !compositorSelectionOwned(c, screen);
    xcb_disconnect(c);
    if (!usable)
        return f;
    // The callables may outlive this object, so they hold a weak reference: once m_alive is
    // destroyed with the object, lock() gives null and they return before touching a member.
    std::weak_ptr<bool> alive = m_alive;
    f.setCategoryEnabled = [this, alive](qint32 category, bool enabled) {
        if (!alive.lock() || category != 1)
            return;
        if (enabled)
            start();
        else
            stop();
    };
    f.getCategoryEnabled = [this, alive](qint32 category) { return alive.lock() && category == 1 && isRunning(); };
    // Type 0 (grayscale) is the only filter there is.
    f.setType = [](qint32, qint32) {};
    return f;
}

bool LinuxColorFilter::isRunning() const
{
    // A child that ended by itself leaves m_child set, so both tests are needed; start() can then
    // launch a new one.
    return m_child && m_child->isRunning();
}

void LinuxColorFilter::start()
{
    // Time may have passed since functions() looked, so another compositor is checked for again
    // just before launching.
    if (isRunning() || otherCompositorRuns(m_displayName))
        return;
    ChildProcessRequest request;
    request.program = m_program;
    // The empty configuration keeps the user's own picom settings out, and the shader option
    // belongs to the glx backend.
    request.arguments = {QStringLiteral("--config"),          QStringLiteral("/dev/null"),
                         QStringLiteral("--backend"),         QStringLiteral("glx"),
                         QStringLiteral("--glx-fshader-win"), QString::fromLatin1(grayscaleShader),
                         QStringLiteral("--force-win-blend")};
    // picom has no display option: env hands it the display and becomes it.
    if (!m_displayName.isEmpty()) {
        // Prepended in reverse: display ":1" gives "env DISPLAY=:1 picom --config /dev/null ...".
        // As env replaces itself with the program, terminate() reaches the compositor.
        request.arguments.prepend(m_program);
        request.arguments.prepend(QStringLiteral("DISPLAY=") + m_displayName);
        request.program = QStringLiteral("env");
    }
    QString error;
    m_child = m_children.launch(request, &error);
}

void LinuxColorFilter::stop()
{
    // Nothing was started or it was stopped already, so a repeated stop, as from the destructor,
    // does nothing.
    if (!m_child)
        return;
    m_child->terminate();
    m_child.reset();
}
