#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QQmlEngine;

// What the log and issue-report windows show and send.
class SupportWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The support windows' owner makes their model")

public:
    SupportWindowModel(std::function<QString()> exportLog,
                       std::function<bool(const QString &title, const QString &description)> submit,
                       QObject *parent = nullptr);

    // The captured log, one line per entry.
    Q_INVOKABLE QString logText() const;
    // True once the report is kept for sending.
    Q_INVOKABLE bool submitFeedback(const QString &title, const QString &description);

private:
    std::function<QString()> m_exportLog;
    std::function<bool(const QString &, const QString &)> m_submit;
};

// The log window and the issue-report window: each made on first show, then shown, made key,
// brought to the front and the program activated.
class SupportWindows {
public:
    // On the shared log store and crash-reporting manager.
    explicit SupportWindows(QQmlEngine &engine);
    SupportWindows(QQmlEngine &engine, SupportWindowModel *model);
    ~SupportWindows();

    void showLogs();
    void showFeedback();

    QWindow *logWindow() const { return m_log; }
    QWindow *feedbackWindow() const { return m_feedback; }

private:
    QWindow *show(QPointer<QWindow> &window, const QString &file);

    QQmlEngine &m_engine;
    SupportWindowModel *m_model;
    QPointer<QWindow> m_log;
    QPointer<QWindow> m_feedback;
};
