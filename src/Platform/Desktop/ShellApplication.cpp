/*
 * Keeps windows and an application in memory and writes the calls that change them into one
 * journal. The application owns its windows and hands each the address of that journal, so window
 * and application lines stand in call order. Close, quit and reopen requests go to the delegates,
 * whose answers decide the outcome.
 */
#include "Platform/Desktop/ShellApplication.h"

SimulatedShellWindow::SimulatedShellWindow(QString identifier, QRect frame, Style style,
                                           std::vector<QString> *journal)
    : m_identifier(std::move(identifier)), m_frame(frame), m_centerFrame(frame), m_style(style), m_journal(journal)
{
}

// Writes the call and the window's identifier as one line, such as "orderOut main"; a window made
// without a journal writes nothing.
void SimulatedShellWindow::note(const QString &what)
{
    if (m_journal)
        m_journal->push_back(what + QLatin1Char(' ') + m_identifier);
}

void SimulatedShellWindow::orderOut()
{
    m_visible = false;
    note(QStringLiteral("orderOut"));
}

void SimulatedShellWindow::miniaturize()
{
    // m_visible is left alone, so a visible window that is miniaturised still counts as visible in
    // reopen().
    m_miniaturized = true;
    note(QStringLiteral("miniaturize"));
}

void SimulatedShellWindow::makeKeyAndOrderFront()
{
    m_visible = true;
    m_miniaturized = false;
    note(QStringLiteral("makeKeyAndOrderFront"));
}

void SimulatedShellWindow::center()
{
    m_frame = m_centerFrame;
    note(QStringLiteral("center"));
}

bool SimulatedShellWindow::clickCloseButton()
{
    // A refusal leaves the window as it was and writes no line; without a delegate the window
    // closes.
    if (m_delegate && !m_delegate->windowShouldClose(*this))
        return false;
    m_visible = false;
    note(QStringLiteral("close"));
    return true;
}

void SimulatedShellApplication::setDarkAppearance()
{
    m_journal.push_back(QStringLiteral("setDarkAppearance"));
}

void SimulatedShellApplication::setActivationPolicy(ActivationPolicy policy)
{
    m_policy = policy;
    m_journal.push_back(policy == ActivationPolicy::regular ? QStringLiteral("setActivationPolicy regular")
                                                            : QStringLiteral("setActivationPolicy accessory"));
}

void SimulatedShellApplication::hide()
{
    // Only the journal changes here; the windows keep their own visible state.
    m_journal.push_back(QStringLiteral("hide"));
}

void SimulatedShellApplication::unhide()
{
    m_journal.push_back(QStringLiteral("unhide"));
}

void SimulatedShellApplication::activate(bool ignoringOtherApps)
{
    m_journal.push_back(ignoringOtherApps ? QStringLiteral("activate ignoringOtherApps")
                                          : QStringLiteral("activate"));
}

QList<ShellWindow *> SimulatedShellApplication::windows() const
{
    QList<ShellWindow *> list;
    for (const auto &window : m_windows)
        list.append(window.get());
    return list;
}

std::optional<QString> SimulatedShellApplication::bundleIdentifierOfProcess(qint64 pid) const
{
    const auto found = m_running.find(pid);
    if (found == m_running.end())
        return std::nullopt;
    return found->second;
}

void SimulatedShellApplication::terminate(TerminationOrigin origin)
{
    // Written before the delegate is asked, so a refused request leaves this line with no
    // "terminated" to follow it.
    m_journal.push_back(origin == TerminationOrigin::sessionEnd ? QStringLiteral("terminate sessionEnd")
                                                                : QStringLiteral("terminate"));
    if (!m_delegate || m_delegate->applicationShouldTerminate(origin) == TerminateReply::terminateNow) {
        m_terminated = true;
        m_journal.push_back(QStringLiteral("terminated"));
    }
}

SimulatedShellWindow &SimulatedShellApplication::addWindow(const QString &identifier, QRect frame,
                                                           SimulatedShellWindow::Style style)
{
    // Each window has its own allocation, so the returned reference stays valid as the vector
    // grows.
    m_windows.push_back(std::make_unique<SimulatedShellWindow>(identifier, frame, style, &m_journal));
    return *m_windows.back();
}

void SimulatedShellApplication::receiveQuitEvent(const AppleEventInfo &event)
{
    // Set just while the request runs, so the delegate can read it through currentAppleEvent(); it
    // is cleared whatever the answer.
    m_event = event;
    terminate(TerminationOrigin::request);
    m_event.reset();
}

bool SimulatedShellApplication::reopen()
{
    bool hasVisible = false;
    for (const auto &window : m_windows)
        hasVisible = hasVisible || window->isVisible();
    return m_delegate && m_delegate->applicationShouldHandleReopen(hasVisible);
}
