#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class AppPaths;
class CrashReporter;
class SystemInfo;

// Turns the user's issue report into one event of the crash-reporting client, with the
// captured log and the screenshots attached, so that it arrives beside the crash reports.
class SentryManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)

public:
    // `exportLog` gives the captured log's text.
    SentryManager(CrashReporter &reporter, AppPaths &paths, SystemInfo &system, std::function<QString()> exportLog,
                  QObject *parent = nullptr);
    static SentryManager &shared();

    bool isSubmitting() const { return m_isSubmitting; }

    // True once the event is stored by the client; false when the client kept no event. The
    // report's attachments leave the client's scope either way.
    bool submitFeedback(const QString &title, const QString &description, const QList<QImage> &screenshots);

signals:
    void isSubmittingChanged(bool isSubmitting);

private:
    void setSubmitting(bool submitting);
    void attachReportFiles(const QString &logText, const QList<QImage> &screenshots);
    void clearReportFiles();
    QString bundleText(const QString &key) const;

    CrashReporter &m_reporter;
    AppPaths &m_paths;
    SystemInfo &m_system;
    std::function<QString()> m_exportLog;
    bool m_isSubmitting = false;
};
