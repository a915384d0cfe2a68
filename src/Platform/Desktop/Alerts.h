#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// A modal alert as the system shows it.
struct Alert {
    enum class Style { Informational, Warning, Critical };

    Style style = Style::Warning;
    QString messageText;
    QString informativeText;
    QStringList buttons;
    // A system symbol shown as the alert's icon, and its accessibility description.
    QString iconSymbolName;
    QString iconDescription;
    // A "Don't show this again" box under the text (runModalWithSuppression reads it).
    bool showsSuppressionButton = false;
};

// Modal alerts on the main thread.
class Alerts {
public:
    virtual ~Alerts() = default;
    // Shows the alert until the user ends it; returns the index of the chosen button, or -1
    // when it was ended another way.
    virtual int runModal(const Alert &alert) = 0;
    // The same; `suppressionChecked` gets whether the alert's suppression box was ticked when it
    // ended (false without a box).
    virtual int runModalWithSuppression(const Alert &alert, bool &suppressionChecked);
    // Brings the program to the front, also over other programs when asked.
    virtual void activateApplication(bool ignoringOtherApps) = 0;
    // The system's alert sound, once; nothing where the desktop has none.
    virtual void beep() = 0;
};

// Answers alerts with the indexes the test queues, then with the default answer.
class SimulatedAlerts final : public Alerts {
public:
    using Answerer = std::function<int(const Alert &alert)>;

    int runModal(const Alert &alert) override;
    int runModalWithSuppression(const Alert &alert, bool &suppressionChecked) override;
    void activateApplication(bool ignoringOtherApps) override;
    void beep() override;

    void queueAnswer(int buttonIndex);
    // Whether the user ticks the suppression box of alerts that have one.
    void setTicksSuppression(bool ticks);
    // Answers by button title; -1 when the next alert has no such button.
    void queueAnswer(const QString &buttonTitle);
    void setDefaultAnswer(int buttonIndex);
    // Decides every alert that has no queued answer.
    void setDefaultAnswerer(Answerer answerer);
    std::vector<Alert> shown() const;
    int activationCount() const;
    int beepCount() const;

private:
    struct Answer {
        int index = -1;
        QString title;
    };
    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    Answerer m_defaultAnswerer;
    std::vector<Alert> m_shown;
    int m_activations = 0;
    int m_beeps = 0;
    bool m_ticksSuppression = false;
};
