/*
 * Sends a user's written report as an info-level event through the crash reporter. submitFeedback
 * does the work in one synchronous pass: it raises the submitting flag, fills the event, puts the
 * log and the screenshots into the reporter's scope, captures, clears the scope and lowers the
 * flag. The scope belongs to the reporter and outlives the call, so attaching, capturing and
 * clearing must stay in that order.
 */
#include "Core/Managers/Shell/SentryManager.h"

#include "Core/Services/DorvLogger.h"
#include "Platform/Cloud/CrashReporter.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"
#include "Platform/System/SystemInfo.h"

#include <QBuffer>
#include <QUuid>

SentryManager::SentryManager(CrashReporter &reporter, AppPaths &paths, SystemInfo &system,
                             std::function<QString()> exportLog, QObject *parent)
    : QObject(parent), m_reporter(reporter), m_paths(paths), m_system(system), m_exportLog(std::move(exportLog))
{
}

SentryManager &SentryManager::shared()
{
    static SentryManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        return new SentryManager(*services.crashReporter, *services.paths, *services.systemInfo,
                                 [] { return DorvLogger::shared().exportText(); });
    }();
    return *instance;
}

void SentryManager::setSubmitting(bool submitting)
{
    // The signal is sent only on a real change, so bound views are not told the same value twice.
    if (submitting == m_isSubmitting)
        return;
    m_isSubmitting = submitting;
    emit isSubmittingChanged(submitting);
}

QString SentryManager::bundleText(const QString &key) const
{
    const QVariant value = m_paths.infoList().value(key);
    // A missing key gives an invalid value, which has no text type either, so both cases read as
    // unknown.
    if (value.typeId() != QMetaType::QString)
        return QStringLiteral("unknown");
    return value.toString();
}

bool SentryManager::submitFeedback(const QString &title, const QString &description, const QList<QImage> &screenshots)
{
    setSubmitting(true);

    CrashReportEvent event;
    event.level = CrashReportEvent::Level::info;
    event.message = title;
    // A fresh UUID as fingerprint keeps two reports with the same title from being grouped into
    // one issue.
    event.fingerprint = {QUuid::createUuid().toString(QUuid::WithoutBraces)};
    event.setExtra(QStringLiteral("user_description"), description);
    event.setExtra(QStringLiteral("app_version"), bundleText(QStringLiteral("CFBundleShortVersionString")));
    event.setExtra(QStringLiteral("build_number"), bundleText(QStringLiteral("CFBundleVersion")));
    event.setExtra(QStringLiteral("os_version"), m_system.operatingSystemVersionString());
    event.setTag(QStringLiteral("feedback_type"), QStringLiteral("user_report"));
    event.setTag(QStringLiteral("platform"), QStringLiteral("macOS"));

    // The exporter may be empty; the log is then an empty text, which is still attached as an
    // empty file.
    const QString logText = m_exportLog ? m_exportLog() : QString();
    attachReportFiles(logText, screenshots);
    const std::optional<QString> eventId = m_reporter.capture(event);
    // Cleared whether or not the capture gave an id. Attachments left in the scope would go out
    // with later events too.
    clearReportFiles();

    if (eventId)
        consoleLog(QStringLiteral("✅ [Sentry] Feedback submitted with event ID: ") + *eventId);
    else
        consoleLog(QStringLiteral("❌ [Sentry] Feedback could not be stored"));
    setSubmitting(false);
    return eventId.has_value();
}

void SentryManager::attachReportFiles(const QString &logText, const QList<QImage> &screenshots)
{
    std::vector<CrashReportAttachment> attachments;
    const QByteArray logBytes = logText.toUtf8();
    // A text with lone surrogates has no faithful UTF-8 form: leave it out.
    if (QString::fromUtf8(logBytes) == logText)
        attachments.push_back({logBytes, QStringLiteral("app_logs.txt"), QStringLiteral("text/plain")});
    int n = 0;
    for (const QImage &image : screenshots) {
        // Counted before the checks, so file names follow the user's order: if the second of three
        // images is null, screenshot_1.png and screenshot_3.png are sent.
        ++n;
        if (image.isNull())
            continue;
        QByteArray png;
        QBuffer buffer(&png);
        // An image that cannot be written as PNG is left out, and the rest of the report still
        // goes.
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty())
            continue;
        attachments.push_back({png, QStringLiteral("screenshot_%1.png").arg(n), QStringLiteral("image/png")});
    }
    m_reporter.configureScope([&attachments](CrashReportScope &scope) {
        for (CrashReportAttachment &attachment : attachments)
            scope.addAttachment(std::move(attachment));
    });
}

void SentryManager::clearReportFiles()
{
    m_reporter.configureScope([](CrashReportScope &scope) { scope.clearAttachments(); });
}
