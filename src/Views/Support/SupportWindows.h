#pragma once

#include <QPointer>
#include <QWindow>
#include <functional>
#include <memory>

class FeedbackReportView;
class LogViewerView;
class Preferences;
class QQmlEngine;

// The issue-report window. One controller at a time lives in a process-wide slot: `show` makes
// it on first use (an empty form, centred), `close` closes its window and empties the slot.
// The title-bar close button only hides the window, so its input stays. Main thread only.
class FeedbackWindowController {
public:
    struct Environment {
        QQmlEngine *engine = nullptr;
        std::function<std::unique_ptr<FeedbackReportView>()> makeView;
    };
    // Set once by the program (and by tests) before the first `show`.
    static void setEnvironment(Environment environment);

    static void show();
    static void close();
    static FeedbackWindowController *current();

    QWindow *window() const { return m_window; }
    FeedbackReportView *view() const { return m_view.get(); }
    ~FeedbackWindowController();

private:
    FeedbackWindowController();

    std::unique_ptr<FeedbackReportView> m_view;
    QPointer<QWindow> m_window;
};

// The log viewer window: made on first `show` and kept until the program ends. Its frame is
// kept under the autosave name "DorvLogViewer", applied after centring.
class LogViewerWindowController {
public:
    static inline const char *frameAutosaveName = "DorvLogViewer";

    struct Environment {
        QQmlEngine *engine = nullptr;
        Preferences *preferences = nullptr;
        std::function<std::unique_ptr<LogViewerView>()> makeView;
    };
    static void setEnvironment(Environment environment);

    static void show();
    static LogViewerWindowController *current();
    // Ends the slot and its window: tests between cases, the program when it quits.
    static void reset();

    QWindow *window() const { return m_window; }
    LogViewerView *view() const { return m_view.get(); }
    ~LogViewerWindowController();

private:
    LogViewerWindowController();

    std::unique_ptr<LogViewerView> m_view;
    QPointer<QWindow> m_window;
};

// Centres the window on its screen's available area.
void centerWindow(QWindow &window);
