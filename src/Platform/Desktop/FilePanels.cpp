/*
 * Opens a file dialog, or stands in for one, and reports its end as chosen files, a cancel or an
 * error. The real panel builds a QML dialog whose signals call a relay, which holds the completion
 * and runs it through `finish`. The simulated panel answers from its script or waits for `answer`.
 */
#include "Platform/Desktop/FilePanels.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QUrl>
#include <QWindow>
#include <utility>

QStringList FilePanelRequest::nameFilters() const
{
    QStringList patterns;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    // Only the image patterns are sorted; movies follow in their fixed order. With gif and png
    // readable, the result is "Images and movies (*.gif *.png *.mp4 *.mov *.m4v)".
    patterns.sort();
    if (kind != Kind::imageOrMovie)
        return {QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')))};
    const QStringList movies{QStringLiteral("*.mp4"), QStringLiteral("*.mov"), QStringLiteral("*.m4v")};
    return {QStringLiteral("Images and movies (%1)").arg((patterns + movies).join(QLatin1Char(' ')))};
}

QString FilePanelRequest::startFolder(const QString &pictures, const QString &home)
{
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : home;
}

void FilePanelRelay::accept(const QList<QUrl> &files)
{
    QStringList paths;
    for (const QUrl &url : files)
        paths.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
    finish(FilePanelOutcome::chosen(paths));
}

void FilePanelRelay::fail(const QString &error)
{
    finish(FilePanelOutcome::failure(error));
}

void FilePanelRelay::reject()
{
    finish(FilePanelOutcome::cancel());
}

void FilePanelRelay::finish(const FilePanelOutcome &outcome)
{
    if (!m_completion)
        return;
    // Emptying the member first makes a second end a no-op. The dialog owns this relay and may be
    // calling it from a signal handler, so deletion waits for the event loop. The local copy keeps
    // the completion valid while it runs.
    const FilePanels::Completion completion = std::exchange(m_completion, {});
    if (QObject *dialog = parent())
        dialog->deleteLater();
    completion(outcome);
}

QuickFilePanels::~QuickFilePanels()
{
    delete m_dialog.data();
}

void QuickFilePanels::open(const FilePanelRequest &request, Completion completion)
{
    QQmlComponent component(&m_engine);
    component.setData("import QtQuick\nimport QtQuick.Dialogs\n"
                      "FileDialog {\n"
                      "    property QtObject relay\n"
                      "    onAccepted: relay.accept(selectedFiles)\n"
                      "    onRejected: relay.reject()\n"
                      "}\n",
                      QUrl());
    auto *relay = new FilePanelRelay(std::move(completion));
    QObject *dialog = component.createWithInitialProperties({{QStringLiteral("relay"), QVariant::fromValue<QObject *>(relay)}});
    if (!dialog) {
        // The relay has no parent yet, so `finish` finds no dialog to delete and the relay is
        // deleted here. The completion runs before `open` returns.
        relay->fail(component.errorString().trimmed());
        delete relay;
        return;
    }
    // From here the relay is destroyed with the dialog, including when the panels' destructor
    // deletes an open one.
    relay->setParent(dialog);
    m_dialog = dialog;
    // FileDialog.OpenFile is 0, OpenFiles 1.
    dialog->setProperty("fileMode", request.allowsMultipleSelection() ? 1 : 0);
    dialog->setProperty("nameFilters", request.nameFilters());
    if (!request.title.isEmpty())
        dialog->setProperty("title", request.title);
    // Not the program's working folder.
    dialog->setProperty("currentFolder",
                        QUrl::fromLocalFile(FilePanelRequest::startFolder(
                            QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QDir::homePath())));
    QWindow *parent = QGuiApplication::focusWindow();
    if (!parent && !QGuiApplication::topLevelWindows().isEmpty())
        parent = QGuiApplication::topLevelWindows().first();
    if (parent)
        dialog->setProperty("parentWindow", QVariant::fromValue(parent));
    QMetaObject::invokeMethod(dialog, "open");
}

void SimulatedFilePanels::open(const FilePanelRequest &request, Completion completion)
{
    m_requests.push_back(request);
    if (!m_scripted.empty()) {
        const FilePanelOutcome outcome = m_scripted.front();
        // Removed before the completion runs, so a completion that opens another panel gets the
        // next outcome.
        m_scripted.pop_front();
        completion(outcome);
        return;
    }
    m_pending = std::move(completion);
}

bool SimulatedFilePanels::answer(const FilePanelOutcome &outcome)
{
    if (!m_pending)
        return false;
    // Cleared before the call, so the completion can open a new panel whose own completion then
    // stays pending.
    const Completion completion = std::exchange(m_pending, {});
    completion(outcome);
    return true;
}
