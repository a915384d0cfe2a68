/*
 * Holds the form's fields and reports each change through one signal, changed(), which makes QML
 * read the properties again. Each image is kept twice, in full for the report and as a source
 * string for QML, in two lists that share their indexes. submit() defers the sending to the main
 * loop, and the result raises either the success or the error flag; the fields stay filled in, so
 * a failed report can be sent again.
 */
#include "Views/Support/FeedbackReportView.h"

#include "Core/Managers/Shell/SentryManager.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/Desktop/SecurityScopedAccess.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Views/Kit/ImageSource.h"

#include <QImageReader>
#include <QPointer>

FeedbackReportView::Services FeedbackReportView::defaultServices()
{
    PlatformServices &platform = PlatformServices::defaults();
    return {&SentryManager::shared(), platform.filePanels, platform.securityScopedAccess, platform.mainLoop};
}

FeedbackReportView::FeedbackReportView(Services services, QObject *parent) : QObject(parent), m_services(services)
{
    // The manager's busy state is part of isSubmitting() and canSubmit(), so its signal must
    // refresh them too. The manager must not be null; of the services, only filePanels may be.
    connect(m_services.sentry, &SentryManager::isSubmittingChanged, this, &FeedbackReportView::changed);
}

void FeedbackReportView::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit changed();
}

void FeedbackReportView::setDescription(const QString &description)
{
    if (m_description == description)
        return;
    m_description = description;
    emit changed();
}

bool FeedbackReportView::isSubmitting() const
{
    // The form's own flag covers the time between submit() and the posted call, before the manager
    // has begun.
    return m_submitting || m_services.sentry->isSubmitting();
}

bool FeedbackReportView::canSubmit() const
{
    return !m_title.isEmpty() && !m_description.isEmpty() && !isSubmitting();
}

void FeedbackReportView::setShowSuccess(bool show)
{
    if (m_showSuccess == show)
        return;
    m_showSuccess = show;
    emit changed();
}

void FeedbackReportView::setShowError(bool show)
{
    if (m_showError == show)
        return;
    m_showError = show;
    emit changed();
}

void FeedbackReportView::addImages()
{
    if (m_showImagePicker || !m_services.filePanels)
        return;
    m_showImagePicker = true;
    emit changed();
    QPointer<FeedbackReportView> self(this);
    m_services.filePanels->open({FilePanelRequest::Kind::images, QString()}, [self](const FilePanelOutcome &outcome) {
        if (!self)
            return;
        // Lowered for every outcome, or an error or a cancel would block the next "Add Image".
        self->m_showImagePicker = false;
        emit self->changed();
        if (outcome.error)
            consoleLog(QStringLiteral("Error selecting images: ") + *outcome.error);
        else if (!outcome.cancelled)
            self->addChosenFiles(outcome.files);
    });
}

void FeedbackReportView::addChosenFiles(const QStringList &files)
{
    for (const QString &file : files) {
        // A refused file is skipped without a stop, as stopAccessing() pairs only with a start
        // that succeeded.
        if (!m_services.access->startAccessing(file))
            continue;
        QImageReader reader(file);
        // Applies the orientation stored in the file, so a photo saved sideways is read upright.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (!image.isNull())
            appendScreenshot(image);
        m_services.access->stopAccessing(file);
    }
}

void FeedbackReportView::appendScreenshot(const QImage &image)
{
    m_screenshots.append(image);
    m_sources.append(imageDataSource(image, QSize(200, 150)));
    emit changed();
}

void FeedbackReportView::deleteScreenshot(int index)
{
    // With three screenshots, 0 to 2 are valid; other values change nothing.
    if (index < 0 || index >= m_screenshots.size())
        return;
    m_screenshots.removeAt(index);
    m_sources.removeAt(index);
    emit changed();
}

void FeedbackReportView::submit()
{
    if (!canSubmit())
        return;
    // Set before posting, so canSubmit() refuses a second press in the meantime.
    m_submitting = true;
    emit changed();
    QPointer<FeedbackReportView> self(this);
    m_services.mainLoop->post([self] {
        if (!self)
            return;
        // The fields are read now, not when Submit was pressed, so an edit made in between is sent
        // too.
        const bool sent = self->m_services.sentry->submitFeedback(self->m_title, self->m_description,
                                                                  self->m_screenshots);
        self->m_submitting = false;
        if (sent)
            self->m_showSuccess = true;
        else
            self->m_showError = true;
        emit self->changed();
    });
}

void FeedbackReportView::cancel()
{
    emit closeRequested();
}

void FeedbackReportView::acknowledgeSuccess()
{
    m_showSuccess = false;
    emit changed();
    emit closeRequested();
}
