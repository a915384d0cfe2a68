#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AppPaths;
class CustomizationManager;
class FilePanels;
class Preferences;

// The block-page editor: edits the look and the background media in its own state and stores
// them only on "Save". Main thread only.
class MacCustomizationView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MacCustomizationViewModel)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY changed)
    Q_PROPERTY(QString selectedBackground READ selectedBackground WRITE setSelectedBackground NOTIFY changed)
    Q_PROPERTY(QString selectedTextColor READ selectedTextColor WRITE setSelectedTextColor NOTIFY changed)
    Q_PROPERTY(bool useForAllDevices READ useForAllDevices WRITE setUseForAllDevices NOTIFY changed)
    Q_PROPERTY(QVariantList backgroundChoices READ backgroundChoices NOTIFY changed)
    Q_PROPERTY(QVariantList textColorChoices READ textColorChoices NOTIFY changed)
    Q_PROPERTY(bool hasCurrentMedia READ hasCurrentMedia NOTIFY changed)
    Q_PROPERTY(QString mediaLabel READ mediaLabel NOTIFY changed)
    Q_PROPERTY(QString mediaIcon READ mediaIcon NOTIFY changed)
    Q_PROPERTY(bool hasPreviewMedia READ hasPreviewMedia NOTIFY changed)
    Q_PROPERTY(QString previewMediaSource READ previewMediaSource NOTIFY changed)
    Q_PROPERTY(QColor previewBackgroundColor READ previewBackgroundColor NOTIFY changed)
    Q_PROPERTY(QColor previewTextColor READ previewTextColor NOTIFY changed)
    Q_PROPERTY(QString importError READ importError NOTIFY changed)

public:
    static const QStringList backgroundOptions;
    static const QStringList textColorOptions;
    static const QString defaultTitle;
    static const QString defaultMessage;

    struct Services {
        CustomizationManager *customization = nullptr;
        AppPaths *paths = nullptr;
        Preferences *preferences = nullptr;
        FilePanels *filePanels = nullptr;
    };

    explicit MacCustomizationView(QObject *parent = nullptr);
    explicit MacCustomizationView(Services services, QObject *parent = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString message() const { return m_message; }
    void setMessage(const QString &message);
    QString selectedBackground() const { return m_selectedBackground; }
    // A background equal to the text colour moves the text colour to its first other option.
    void setSelectedBackground(const QString &name);
    QString selectedTextColor() const { return m_selectedTextColor; }
    void setSelectedTextColor(const QString &name);
    bool useForAllDevices() const { return m_useForAllDevices; }
    void setUseForAllDevices(bool value);

    // The picker entries: {name, label}, without the other picker's current value.
    QVariantList backgroundChoices() const;
    QVariantList textColorChoices() const;

    std::optional<QString> savedMediaURL() const { return m_savedMediaURL; }
    std::optional<QString> stagedMediaURL() const { return m_stagedMediaURL; }
    bool mediaRemoved() const { return m_mediaRemoved; }
    std::optional<QString> currentMedia() const;
    bool hasCurrentMedia() const { return currentMedia().has_value(); }
    QString mediaLabel() const;
    QString mediaIcon() const;
    static bool isVideo(const QString &file);

    bool hasPreviewMedia() const { return m_previewMediaImage.has_value(); }
    std::optional<QImage> previewMediaImage() const { return m_previewMediaImage; }
    QString previewMediaSource() const { return m_previewMediaSource; }
    QColor previewBackgroundColor() const { return color(m_selectedBackground); }
    QColor previewTextColor() const { return color(m_selectedTextColor); }
    static QColor color(const QString &name);
    static QString capitalized(const QString &name);

    // Why the last "Save" could not take the chosen file; empty otherwise.
    QString importError() const { return m_importError; }

    // Each time the sheet is shown.
    Q_INVOKABLE void load();
    // "Choose…": one image or movie from the open panel.
    Q_INVOKABLE void chooseMedia();
    void stageMedia(const QString &file);
    Q_INVOKABLE void removeMedia();
    // Imports or removes the media, stores the look and closes the sheet; a failed import
    // keeps the sheet open with the reason under the media row.
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

signals:
    void changed();
    void dismissRequested();

private:
    void setPreview(const std::optional<QString> &file);

    Services m_services;
    QString m_title;
    QString m_message;
    QString m_selectedBackground = QStringLiteral("black");
    QString m_selectedTextColor = QStringLiteral("white");
    bool m_useForAllDevices = false;
    std::optional<QString> m_savedMediaURL;
    std::optional<QString> m_stagedMediaURL;
    bool m_mediaRemoved = false;
    std::optional<QImage> m_previewMediaImage;
    QString m_previewMediaSource;
    QString m_importError;
};
