/*
 * Holds an editable copy of the block page's text, colours and background media for a QML sheet,
 * and writes it to the stores only in save(). load() fills the copy from the customization manager
 * and the media folder, the setters and media methods change it, and cancel() or a save() without
 * an import error asks for the sheet to close. Media can be saved, staged or removed, and
 * currentMedia() folds these into one answer. The properties share the changed() signal, so one
 * emit makes QML read them all again.
 */
#include "Views/Settings/MacCustomizationView.h"

#include "Core/Managers/Enforcement/DorvPageMedia.h"
#include "Core/Managers/Sync/CustomizationManager.h"
#include "Platform/Desktop/FilePanels.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Console.h"
#include "Views/Kit/ImageSource.h"

#include <QFileInfo>
#include <QPointer>

// The order matters beyond the picker: when the text colour takes the current background's name,
// the first different entry here becomes the new background.
const QStringList MacCustomizationView::backgroundOptions{QStringLiteral("primary"), QStringLiteral("black"),
                                                          QStringLiteral("white")};
const QStringList MacCustomizationView::textColorOptions{QStringLiteral("white"), QStringLiteral("black"),
                                                         QStringLiteral("primary")};
const QString MacCustomizationView::defaultTitle = QStringLiteral("This site is dorved");
const QString MacCustomizationView::defaultMessage =
    QStringLiteral("You’re in a focus session. This site will be available again once your session ends.");

MacCustomizationView::MacCustomizationView(QObject *parent)
    : MacCustomizationView(
          [] {
              PlatformServices &platform = PlatformServices::defaults();
              return Services{&CustomizationManager::shared(), platform.paths, platform.standardPreferences,
                              platform.filePanels};
          }(),
          parent)
{
}

// The customization, paths and preferences pointers are used without a null check and must outlive
// this object; filePanels may be null, which turns chooseMedia() into a no-op. Nothing is read
// from the stores until load() runs.
MacCustomizationView::MacCustomizationView(Services services, QObject *parent)
    : QObject(parent), m_services(services)
{
}

void MacCustomizationView::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit changed();
}

void MacCustomizationView::setMessage(const QString &message)
{
    if (m_message == message)
        return;
    m_message = message;
    emit changed();
}

// Keeps the two colours different. Choosing "white" while the text is "white" walks
// textColorOptions, skips "white" and sets the text to "black". The single emit comes after both
// fields are settled, so QML does not see the clashing pair.
void MacCustomizationView::setSelectedBackground(const QString &name)
{
    if (m_selectedBackground == name)
        return;
    m_selectedBackground = name;
    if (m_selectedTextColor == name) {
        for (const QString &option : textColorOptions) {
            if (option != name) {
                m_selectedTextColor = option;
                break;
            }
        }
    }
    emit changed();
}

// The mirror of setSelectedBackground(): choosing "primary" text over a "primary" background skips
// "primary" in backgroundOptions and moves the background to "black".
void MacCustomizationView::setSelectedTextColor(const QString &name)
{
    if (m_selectedTextColor == name)
        return;
    m_selectedTextColor = name;
    if (m_selectedBackground == name) {
        for (const QString &option : backgroundOptions) {
            if (option != name) {
                m_selectedBackground = option;
                break;
            }
        }
    }
    emit changed();
}

void MacCustomizationView::setUseForAllDevices(bool value)
{
    if (m_useForAllDevices == value)
        return;
    m_useForAllDevices = value;
    emit changed();
}

// Leaves out the colour held by the other picker, so with "white" text the background entries are
// "primary" and "black". The name is the value to hand back to the setter; the label is only for
// display.
static QVariantList choices(const QStringList &options, const QString &excluded)
{
    QVariantList list;
    for (const QString &name : options)
        if (name != excluded)
            list.append(QVariantMap{{QStringLiteral("name"), name},
                                    {QStringLiteral("label"), MacCustomizationView::capitalized(name)}});
    return list;
}

QVariantList MacCustomizationView::backgroundChoices() const
{
    return choices(backgroundOptions, m_selectedTextColor);
}

QVariantList MacCustomizationView::textColorChoices() const
{
    return choices(textColorOptions, m_selectedBackground);
}

QString MacCustomizationView::capitalized(const QString &name)
{
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

// A staged file wins over a removal, and a removal wins over the saved file. This is what save()
// would leave in place if the import succeeds.
std::optional<QString> MacCustomizationView::currentMedia() const
{
    if (m_stagedMediaURL)
        return m_stagedMediaURL;
    if (m_mediaRemoved)
        return std::nullopt;
    return m_savedMediaURL;
}

// Judges by the last extension alone, in lower case, so "clip.MP4" is looked up as "mp4"; the file
// is not opened.
bool MacCustomizationView::isVideo(const QString &file)
{
    return dorvPageVideoExtensions().contains(QFileInfo(file).suffix().toLower());
}

QString MacCustomizationView::mediaLabel() const
{
    const auto media = currentMedia();
    if (!media)
        return QStringLiteral("None");
    return isVideo(*media) ? QStringLiteral("Video") : QStringLiteral("Image");
}

QString MacCustomizationView::mediaIcon() const
{
    const auto media = currentMedia();
    return media && isVideo(*media) ? QStringLiteral("video.fill") : QStringLiteral("photo");
}

// "primary" has no branch of its own: it and any unknown name fall through to the last colour.
QColor MacCustomizationView::color(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("secondary"))
        return QColor(215, 94, 50);
    if (lower == QLatin1String("white"))
        return QColor(255, 255, 255);
    if (lower == QLatin1String("black"))
        return QColor(12, 10, 8);
    return QColor(239, 108, 59);
}

// The image and its source string change together. A file that yields no poster image clears both,
// so hasPreviewMedia() can be false while hasCurrentMedia() is true.
void MacCustomizationView::setPreview(const std::optional<QString> &file)
{
    m_previewMediaImage = file ? dorvPageMediaPosterImage(*file) : std::nullopt;
    m_previewMediaSource = m_previewMediaImage ? imageDataSource(*m_previewMediaImage, QSize(960, 380)) : QString();
}

void MacCustomizationView::load()
{
    CustomizationManager &manager = *m_services.customization;
    if (manager.hasStoredCustomization()) {
        const DorvScreenCustomization look = manager.dorvScreenCustomization();
        // The fields are written directly instead of through the setters, so the whole load ends
        // in one changed().
        m_title = look.title;
        m_message = look.message;
        m_selectedBackground = look.backgroundColor;
        m_selectedTextColor = look.textColor;
    } else {
        m_title = defaultTitle;
        m_message = defaultMessage;
        m_selectedBackground = QStringLiteral("black");
        m_selectedTextColor = QStringLiteral("white");
    }
    m_useForAllDevices = manager.useForAllDevices();
    // Cleared first because it is set again only when both a stored name and a media folder are
    // found; otherwise the previous path would linger.
    m_savedMediaURL.reset();
    const auto name = storedDorvPageMedia(*m_services.paths, *m_services.preferences);
    const auto folder = dorvPageMediaDirectory(*m_services.paths);
    if (name && folder)
        m_savedMediaURL = *folder + QLatin1Char('/') + *name;
    setPreview(m_savedMediaURL);
    emit changed();
}

void MacCustomizationView::chooseMedia()
{
    if (!m_services.filePanels)
        return;
    // The panel answers through a callback that may come after the sheet's object is gone; the
    // guarded pointer is null by then and the answer is dropped.
    QPointer<MacCustomizationView> self(this);
    m_services.filePanels->open({FilePanelRequest::Kind::imageOrMovie, QString()},
                                [self](const FilePanelOutcome &outcome) {
                                    if (self && !outcome.cancelled && !outcome.error && !outcome.files.isEmpty())
                                        self->stageMedia(outcome.files.first());
                                });
}

// Only remembers the path; the import happens in save(), so the file must still be readable then.
// Clearing the removal mark keeps staging and removal exclusive.
void MacCustomizationView::stageMedia(const QString &file)
{
    m_stagedMediaURL = file;
    m_mediaRemoved = false;
    m_importError.clear();
    setPreview(file);
    emit changed();
}

// Marks the removal without touching the stored file, which goes only when save() runs.
void MacCustomizationView::removeMedia()
{
    m_stagedMediaURL.reset();
    m_mediaRemoved = true;
    m_importError.clear();
    setPreview(std::nullopt);
    emit changed();
}

void MacCustomizationView::save()
{
    std::optional<QString> failure;
    // A staged file replaces the stored one through the import, so the removal branch is needed
    // only when nothing is staged.
    if (m_stagedMediaURL) {
        if (const auto error = saveDorvPageMedia(*m_stagedMediaURL, *m_services.paths, *m_services.preferences)) {
            failure = dorvPageMediaErrorDescription(*error);
            consoleLog(QStringLiteral("⚠️ [Customization] Failed to import media: ") + *failure);
        }
    } else if (m_mediaRemoved) {
        removeDorvPageMedia(*m_services.paths, *m_services.preferences);
    }
    // Runs even after a failed import, so the text and colours are kept whatever happens to the
    // picture.
    m_services.customization->save({m_title, m_message, m_selectedBackground, m_selectedTextColor},
                                   m_useForAllDevices);
    if (failure) {
        // The look is stored; the sheet stays so the user sees the picture was not taken.
        m_importError = *failure;
        emit changed();
        return;
    }
    emit dismissRequested();
}

void MacCustomizationView::cancel()
{
    emit dismissRequested();
}
