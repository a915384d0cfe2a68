#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class FilePanels;
class MainLoop;
class SecurityScopedAccess;
class SentryManager;

// The issue-report form: a title, a description and screenshots, handed to the crash-reporting
// manager on Submit. Its state lives as long as the form. Main thread only.
class FeedbackReportView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(FeedbackReportViewModel)
    QML_UNCREATABLE("The issue-report window makes its form")
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
    Q_PROPERTY(int screenshotCount READ screenshotCount NOTIFY changed)
    Q_PROPERTY(QStringList screenshotSources READ screenshotSources NOTIFY changed)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(bool showImagePicker READ showImagePicker NOTIFY changed)
    Q_PROPERTY(bool showSuccess READ showSuccess WRITE setShowSuccess NOTIFY changed)
    Q_PROPERTY(bool showError READ showError WRITE setShowError NOTIFY changed)

public:
    struct Services {
        SentryManager *sentry = nullptr;
        FilePanels *filePanels = nullptr;
        SecurityScopedAccess *access = nullptr;
        MainLoop *mainLoop = nullptr;
    };

    static Services defaultServices();
    explicit FeedbackReportView(Services services, QObject *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString description() const { return m_description; }
    void setDescription(const QString &description);
    const QList<QImage> &screenshots() const { return m_screenshots; }
    int screenshotCount() const { return int(m_screenshots.size()); }
    QStringList screenshotSources() const { return m_sources; }

    // From pressing Submit until its result, and while the manager works.
    bool isSubmitting() const;
    // Title and description not empty (spaces count) and nothing under way.
    bool canSubmit() const;
    bool showImagePicker() const { return m_showImagePicker; }
    bool showSuccess() const { return m_showSuccess; }
    void setShowSuccess(bool show);
    bool showError() const { return m_showError; }
    void setShowError(bool show);

    // "Add Image": the open panel for several images.
    Q_INVOKABLE void addImages();
    void addChosenFiles(const QStringList &files);
    Q_INVOKABLE void deleteScreenshot(int index);
    // Starts the submission in a later turn of the main loop.
    Q_INVOKABLE void submit();
    // "Cancel" and the success alert's "OK".
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void acknowledgeSuccess();

signals:
    void changed();
    void closeRequested();

private:
    void appendScreenshot(const QImage &image);

    Services m_services;
    QString m_title;
    QString m_description;
    QList<QImage> m_screenshots;
    QStringList m_sources;
    bool m_submitting = false;
    bool m_showImagePicker = false;
    bool m_showSuccess = false;
    bool m_showError = false;
};
