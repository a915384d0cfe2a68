/*
 * Scripted alerts for tests, plus the base class's fallback for the suppression box. Each
 * simulated alert is recorded, then answered from the front of the queue or, when that is empty,
 * by the default answerer. One mutex guards the queue, the records and the counters.
 */
#include "Platform/Desktop/Alerts.h"

int SimulatedAlerts::runModal(const Alert &alert)
{
    std::lock_guard lock(m_mutex);
    m_shown.push_back(alert);
    if (m_answers.empty()) {
        // The answerer runs with the mutex held, so it must not call back into this object.
        // Without one the alert ends with -1.
        const int index = m_defaultAnswerer ? m_defaultAnswerer(alert) : -1;
        // With two buttons, 1 is returned as it is and 2 becomes -1.
        return index < alert.buttons.size() ? index : -1;
    }
    const Answer answer = m_answers.front();
    m_answers.pop_front();
    if (!answer.title.isNull())
        return int(alert.buttons.indexOf(answer.title));
    return answer.index < alert.buttons.size() ? answer.index : -1;
}

int Alerts::runModalWithSuppression(const Alert &alert, bool &suppressionChecked)
{
    suppressionChecked = false;
    return runModal(alert);
}

int SimulatedAlerts::runModalWithSuppression(const Alert &alert, bool &suppressionChecked)
{
    {
        // The lock ends with this block because `runModal` takes the same non-recursive mutex.
        std::lock_guard lock(m_mutex);
        suppressionChecked = alert.showsSuppressionButton && m_ticksSuppression;
    }
    return runModal(alert);
}

void SimulatedAlerts::setTicksSuppression(bool ticks)
{
    std::lock_guard lock(m_mutex);
    m_ticksSuppression = ticks;
}

void SimulatedAlerts::activateApplication(bool)
{
    std::lock_guard lock(m_mutex);
    ++m_activations;
}

void SimulatedAlerts::queueAnswer(int buttonIndex)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back({buttonIndex, QString()});
}

void SimulatedAlerts::queueAnswer(const QString &buttonTitle)
{
    std::lock_guard lock(m_mutex);
    // A title that is not null marks an answer by title in `runModal`, so a null one is replaced
    // here.
    m_answers.push_back({-1, buttonTitle.isNull() ? QStringLiteral("") : buttonTitle});
}

void SimulatedAlerts::setDefaultAnswer(int buttonIndex)
{
    // Takes no lock itself, as `setDefaultAnswerer` does.
    setDefaultAnswerer([buttonIndex](const Alert &) { return buttonIndex; });
}

void SimulatedAlerts::setDefaultAnswerer(Answerer answerer)
{
    std::lock_guard lock(m_mutex);
    m_defaultAnswerer = std::move(answerer);
}

std::vector<Alert> SimulatedAlerts::shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

int SimulatedAlerts::activationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_activations;
}

void SimulatedAlerts::beep()
{
    std::lock_guard lock(m_mutex);
    ++m_beeps;
}

int SimulatedAlerts::beepCount() const
{
    std::lock_guard lock(m_mutex);
    return m_beeps;
}
