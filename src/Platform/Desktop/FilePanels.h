#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QQmlEngine;

// What an open panel may offer.
struct FilePanelRequest {
    enum class Kind {
        // Several images.
        images,
        // One image or one movie ("mp4", "mov", "m4v").
        imageOrMovie,
        // One image.
        singleImage,
    };
    Kind kind = Kind::images;
    QString title;

    bool allowsMultipleSelection() const { return kind == Kind::images; }
    // "Images (*.png *.jpg ...)" from the image formats Qt reads, plus movies for imageOrMovie.
    QStringList nameFilters() const;
    // Where a panel opens: the user's pictures folder when it exists, else the home folder.
    static QString startFolder(const QString &pictures, const QString &home);
};

// How the panel ended: the chosen files in the panel's order, a cancel, or an error text.
struct FilePanelOutcome {
    QStringList files;
    bool cancelled = false;
    std::optional<QString> error;

    static FilePanelOutcome chosen(QStringList files) { return {std::move(files), false, std::nullopt}; }
    static FilePanelOutcome cancel() { return {{}, true, std::nullopt}; }
    static FilePanelOutcome failure(QString error) { return {{}, false, std::move(error)}; }
};

// The open panels of the program. Main thread only; the completion runs once, on the main
// thread, possibly before `open` returns.
class FilePanels {
public:
    using Completion = std::function<void(const FilePanelOutcome &outcome)>;
    virtual ~FilePanels() = default;
    virtual void open(const FilePanelRequest &request, Completion completion) = 0;
};

// Carries the dialog's end from QML back to the completion.
class FilePanelRelay : public QObject {
    Q_OBJECT
public:
    explicit FilePanelRelay(FilePanels::Completion completion, QObject *parent = nullptr)
        : QObject(parent), m_completion(std::move(completion))
    {
    }
    Q_INVOKABLE void accept(const QList<QUrl> &files);
    Q_INVOKABLE void reject();
    void fail(const QString &error);

private:
    void finish(const FilePanelOutcome &outcome);
    FilePanels::Completion m_completion;
};

// Qt Quick Dialogs' FileDialog, made in the given engine and shown over the active window.
class QuickFilePanels final : public FilePanels {
public:
    explicit QuickFilePanels(QQmlEngine &engine) : m_engine(engine) {}
    // A panel still open goes with the panels, without its completion.
    ~QuickFilePanels() override;
    void open(const FilePanelRequest &request, Completion completion) override;
    // The dialog while it is open.
    QObject *openDialog() const { return m_dialog; }

private:
    QQmlEngine &m_engine;
    QPointer<QObject> m_dialog;
};

// Answers with scripted outcomes in order; without one the panel stays open until `answer`.
class SimulatedFilePanels final : public FilePanels {
public:
    void script(FilePanelOutcome outcome) { m_scripted.push_back(std::move(outcome)); }
    void open(const FilePanelRequest &request, Completion completion) override;
    // Ends the open panel; false when none is open.
    bool answer(const FilePanelOutcome &outcome);
    bool isOpen() const { return bool(m_pending); }
    const std::vector<FilePanelRequest> &requests() const { return m_requests; }

private:
    std::deque<FilePanelOutcome> m_scripted;
    std::vector<FilePanelRequest> m_requests;
    Completion m_pending;
};
