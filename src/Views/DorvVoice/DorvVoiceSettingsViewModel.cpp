/*
 * Turns the state of a voice manager, the audio-capture permission and the sound server into
 * values a settings screen can bind to, and passes the user's actions back to the manager. Values
 * are worked out afresh at each read, and one signal, changed, tells bindings to read them again.
 * Kept here are just the dragged tile, the voice awaiting deletion and the voice open in the
 * editor. The manager is taken on the first read that needs it, while appear() fills in the
 * permission and sound server objects that were not given.
 */
#include "Views/DorvVoice/DorvVoiceSettingsViewModel.h"

#include "Audio/Voice/DorvVoiceEngine.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Views/DorvVoice/DorvVoiceEditorViewModel.h"

#include <QQmlEngine>
#include <QUrl>
#include <cmath>

DorvVoiceSettingsViewModel::DorvVoiceSettingsViewModel(QObject *parent) : QObject(parent)
{
}

// The other methods use the result without a null check, which this fallback makes possible.
// m_manager is a QPointer, so if a given manager is destroyed, the next call attaches the shared
// one.
DorvVoiceManager *DorvVoiceSettingsViewModel::manager() const
{
    // Taken while a property is read: announcing it then would loop the reading binding.
    if (!m_manager)
        const_cast<DorvVoiceSettingsViewModel *>(this)->attach(&DorvVoiceManager::shared());
    return m_manager.data();
}

void DorvVoiceSettingsViewModel::setManager(DorvVoiceManager *manager)
{
    // Set before the early return, so that handing over the very manager a read has already
    // attached still counts as given. Null clears the flag, and the next read falls back to the
    // shared manager.
    m_managerGiven = manager != nullptr;
    if (m_manager == manager)
        return;
    attach(manager);
    emit changed();
}

void DorvVoiceSettingsViewModel::attach(DorvVoiceManager *manager)
{
    // Drops the old manager's connections by handle; otherwise its signals would go on refreshing
    // a screen that shows another manager.
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_manager = manager;
    if (!manager)
        return;
    // A braced list needs one pointer type for all its entries, so a signal with a different
    // signature needs its own connect call.
    for (auto signal : {&DorvVoiceManager::statusMessageChanged, &DorvVoiceManager::errorMessageChanged,
                        &DorvVoiceManager::needsAudioCapturePermissionChanged, &DorvVoiceManager::selectionChanged,
                        &DorvVoiceManager::customVoicesChanged, &DorvVoiceManager::tileOrderChanged,
                        &DorvVoiceManager::pitchOffsetCentsChanged})
        m_connections << connect(manager, signal, this, &DorvVoiceSettingsViewModel::changed);
    m_connections << connect(manager, &DorvVoiceManager::isActiveChanged, this, &DorvVoiceSettingsViewModel::changed);
}

QObject *DorvVoiceSettingsViewModel::permissionsObject() const
{
    return m_permissions.data();
}

void DorvVoiceSettingsViewModel::setPermissionsObject(QObject *permissions)
{
    // The cast yields null for an object of another type, which then counts as having no
    // permissions object.
    setPermissions(qobject_cast<MacPermissionsManager *>(permissions));
}

void DorvVoiceSettingsViewModel::setPermissions(MacPermissionsManager *permissions)
{
    if (m_permissions == permissions)
        return;
    m_permissions = permissions;
    if (permissions)
        connect(permissions, &MacPermissionsManager::audioCaptureStatusChanged, this,
                &DorvVoiceSettingsViewModel::changed);
    emit changed();
}

bool DorvVoiceSettingsViewModel::noticeShown(MacPermissionsManager::AudioCaptureStatus status, bool needsPermission)
{
    using Status = MacPermissionsManager::AudioCaptureStatus;
    // A denial shows the notice by itself; any other status needs the manager's request as well.
    // Granted with needsPermission set gives false.
    return status == Status::denied || (needsPermission && status != Status::granted);
}

QString DorvVoiceSettingsViewModel::pitchText(double cents)
{
    // The finite test comes first because clamping lets NaN through, and turning NaN into an int
    // is undefined. Examples: 750 gives "+600 ¢", 12.9 gives "+12 ¢", -0.7 gives "0 ¢" and
    // infinity gives "0 ¢".
    const double shown = std::isfinite(cents) ? std::clamp(cents, -600.0, 600.0) : 0.0;
    const int whole = int(std::trunc(shown));
    return (whole >= 1 ? QStringLiteral("+") : QString()) + QString::number(whole) + QStringLiteral(" \u00a2");
}

bool DorvVoiceSettingsViewModel::isActive() const
{
    return manager()->isActive();
}

bool DorvVoiceSettingsViewModel::switchOn() const
{
    return manager()->isActive() || manager()->isWaitingForServer();
}

// isHeard() is also false while the effect is off, so the separate isActive() test keeps the
// no-output text from replacing the manager's message then.
QString DorvVoiceSettingsViewModel::statusMessage() const
{
    // The effect runs, but plays where nobody hears it.
    if (manager()->isActive() && !isHeard())
        return noOutputText();
    return manager()->statusMessage();
}

bool DorvVoiceSettingsViewModel::isHeard() const
{
    return manager()->isActive() && !m_soundServer.answersWithoutOutput();
}

bool DorvVoiceSettingsViewModel::switchEnabled() const
{
    // Without a permissions object the switch stays usable; of the statuses, denied alone disables
    // it.
    return !m_permissions || m_permissions->audioCaptureStatus() != MacPermissionsManager::AudioCaptureStatus::denied;
}

bool DorvVoiceSettingsViewModel::showsPermissionNotice() const
{
    // With no permissions object the status counts as granted, so no notice appears whatever the
    // manager asks for.
    const auto status =
        m_permissions ? m_permissions->audioCaptureStatus() : MacPermissionsManager::AudioCaptureStatus::granted;
    return noticeShown(status, manager()->needsAudioCapturePermission());
}

QString DorvVoiceSettingsViewModel::noticeGrantTitle() const
{
    // Empty in the same case that disables the switch: after a denial.
    return switchEnabled() ? QStringLiteral("Try Again") : QString();
}

QString DorvVoiceSettingsViewModel::errorLine() const
{
    // The notice takes the place of the error, so the two do not show together.
    if (showsPermissionNotice())
        return {};
    return manager()->errorMessageText();
}

QVariantList DorvVoiceSettingsViewModel::tiles() const
{
    QVariantList list;
    // Read once, so all rows are compared with the same selection.
    const DorvVoiceSelection selection = manager()->selection();
    for (const DorvVoiceTileItem &tile : manager()->orderedTiles()) {
        QVariantMap row;
        const QString id = tile.id();
        // The drag methods compare this text with m_draggingTileId, so they must be passed the
        // row's id unchanged.
        row[QStringLiteral("id")] = id;
        if (tile.kind == DorvVoiceTileItem::Kind::builtIn) {
            row[QStringLiteral("icon")] = DorvVoicePresets::symbolName(tile.preset);
            row[QStringLiteral("title")] = DorvVoicePresets::displayName(tile.preset);
            row[QStringLiteral("tagline")] = DorvVoicePresets::tagline(tile.preset);
            row[QStringLiteral("isSelected")] = selection == DorvVoiceSelection::builtIn(tile.preset);
            row[QStringLiteral("isCustom")] = false;
        } else {
            row[QStringLiteral("icon")] = QStringLiteral("slider.horizontal.3");
            row[QStringLiteral("title")] = tile.voice.name;
            row[QStringLiteral("tagline")] = tile.voice.tagline();
            row[QStringLiteral("isSelected")] = selection == DorvVoiceSelection::custom(tile.voice.id);
            row[QStringLiteral("isCustom")] = true;
        }
        row[QStringLiteral("isDragged")] = id == m_draggingTileId;
        list << row;
    }
    return list;
}

QString DorvVoiceSettingsViewModel::hint() const
{
    return manager()->customVoices().empty()
               ? QStringLiteral("Drag tiles to rearrange.")
               : QStringLiteral("Drag tiles to rearrange. Right-click a custom voice to edit or delete it.");
}

double DorvVoiceSettingsViewModel::pitchSliderValue() const
{
    const double cents = manager()->pitchOffsetCents();
    // Uses the same limits as pitchText(), so slider and label agree at the ends: 900 cents gives
    // 600 here and "+600 ¢" there. Fractions are kept here but cut off in the label.
    return std::isfinite(cents) ? std::clamp(cents, -600.0, 600.0) : 0.0;
}

QString DorvVoiceSettingsViewModel::pitchLabel() const
{
    return pitchText(manager()->pitchOffsetCents());
}

bool DorvVoiceSettingsViewModel::resetEnabled() const
{
    // Tests the stored value, not the shown one: at 0.4 cents the label reads "0 ¢" and reset is
    // still enabled.
    return manager()->pitchOffsetCents() != 0;
}

QString DorvVoiceSettingsViewModel::deleteMessage() const
{
    // The property can be read while no deletion is pending, hence the substitute name.
    const QString name = m_voiceToDelete ? m_voiceToDelete->name : QStringLiteral("this voice");
    return QStringLiteral("Are you sure you want to delete '") + name + QStringLiteral("'?");
}

void DorvVoiceSettingsViewModel::setSoundServerObject(QObject *status)
{
    m_soundServer.attach(qobject_cast<SoundServerStatus *>(status), this, &DorvVoiceSettingsViewModel::changed);
    emit changed();
}

void DorvVoiceSettingsViewModel::appear()
{
    // The shared manager may already be attached (a property read takes it): only a screen given
    // its own manager goes without the shared server status.
    if (!m_managerGiven && !m_soundServer.status())
        setSoundServerObject(&SoundServerStatus::shared());
    if (!m_permissions)
        setPermissions(&MacPermissionsManager::shared());
}

void DorvVoiceSettingsViewModel::setEnabled(bool enabled)
{
    if (enabled)
        manager()->start();
    else
        manager()->stop();
    // Sent even if the manager's state stayed the same, so bindings on switchOn are evaluated
    // again and show the actual state.
    emit changed();
}

void DorvVoiceSettingsViewModel::retry()
{
    manager()->start();
}

void DorvVoiceSettingsViewModel::openPermissionSettings()
{
    if (Workspace *workspace = PlatformServices::defaults().workspace) {
        const QUrl url(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"));
        if (url.isValid())
            workspace->openURL(url);
    }
    // The permission is changed outside this program, so its status has to be asked for
    // repeatedly. A change arrives through audioCaptureStatusChanged and refreshes the notice and
    // the switch. Polling starts even where there is no workspace to open the page.
    if (m_permissions)
        m_permissions->startPolling();
}

void DorvVoiceSettingsViewModel::recheckPermission()
{
    if (m_permissions)
        m_permissions->refreshAudioCaptureStatus();
}

void DorvVoiceSettingsViewModel::selectTile(const QString &id)
{
    // Preset names are tried before custom voice ids.
    if (const std::optional<DorvVoicePreset> preset = DorvVoicePresets::fromRawValue(id)) {
        manager()->setSelection(DorvVoiceSelection::builtIn(*preset));
        return;
    }
    // Looked up first because parsing malformed text gives a null id, and a voice deleted
    // meanwhile must not become the selection. An unknown id changes nothing.
    if (customVoice(id))
        manager()->setSelection(DorvVoiceSelection::custom(QUuid::fromString(id)));
}

void DorvVoiceSettingsViewModel::beginDrag(const QString &id)
{
    m_draggingTileId = id;
    emit changed();
}

void DorvVoiceSettingsViewModel::dragEntered(const QString &id)
{
    // Ignores a tile entered outside a drag, and the dragged tile passing over itself.
    if (m_draggingTileId.isEmpty() || m_draggingTileId == id)
        return;
    manager()->moveTile(m_draggingTileId, id);
}

void DorvVoiceSettingsViewModel::endDrag()
{
    // A drop and the end of the drag may both call this; the second call finds no dragged tile and
    // sends no signal.
    if (m_draggingTileId.isEmpty())
        return;
    m_draggingTileId.clear();
    emit changed();
}

void DorvVoiceSettingsViewModel::setPitchOffset(double cents)
{
    // Keeps a value that merely echoes the current one, as from a slider moved by its binding,
    // from being written again.
    if (cents != manager()->pitchOffsetCents())
        manager()->setPitchOffsetCents(cents);
}

void DorvVoiceSettingsViewModel::resetPitch()
{
    manager()->setPitchOffsetCents(0);
}

double DorvVoiceSettingsViewModel::outputLevel() const
{
    // A plain call without a change signal, so the caller has to ask repeatedly to follow the
    // level. A peak of 1.3 is returned as 1.0.
    return std::clamp(manager()->outputPeak(), 0.0, 1.0);
}

// Compares ids as text in the form dorvVoiceUuidText() gives, so the same id written differently
// does not match. Returns a copy, which keeps the editor and the delete alert independent of later
// changes to the list.
std::optional<DorvVoiceCustomVoice> DorvVoiceSettingsViewModel::customVoice(const QString &id) const
{
    for (const DorvVoiceCustomVoice &voice : manager()->customVoices()) {
        if (dorvVoiceUuidText(voice.id) == id)
            return voice;
    }
    return std::nullopt;
}

void DorvVoiceSettingsViewModel::newVoice()
{
    // A new voice starts without a name, from the manager's current parameters.
    m_editorVoice = DorvVoiceCustomVoice::make(QString(), manager()->currentParameters());
    m_editorIsNew = true;
    ++m_editorOpening;
    emit changed();
}

void DorvVoiceSettingsViewModel::editVoice(const QString &id)
{
    m_editorVoice = customVoice(id);
    if (!m_editorVoice)
        return;
    m_editorIsNew = false;
    ++m_editorOpening;
    emit changed();
}

void DorvVoiceSettingsViewModel::closeEditor()
{
    if (!m_editorVoice)
        return;
    m_editorVoice.reset();
    emit changed();
}

QObject *DorvVoiceSettingsViewModel::makeEditorModel()
{
    if (!m_editorVoice)
        return nullptr;
    auto *model = new DorvVoiceEditorViewModel(manager(), *m_editorVoice, m_editorIsNew);
    // The model has no parent, so the QML engine is made its owner and frees it once nothing
    // refers to it.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
    return model;
}

void DorvVoiceSettingsViewModel::requestDelete(const QString &id)
{
    // An unknown id leaves nothing pending, so isConfirmingDelete stays or becomes false.
    m_voiceToDelete = customVoice(id);
    emit changed();
}

void DorvVoiceSettingsViewModel::confirmDelete()
{
    if (m_voiceToDelete)
        manager()->deleteCustomVoice(m_voiceToDelete->id);
    // Cleared after the deletion, so the alert's text keeps the voice's name if the manager
    // signals changes while deleting.
    m_voiceToDelete.reset();
    emit changed();
}

void DorvVoiceSettingsViewModel::cancelDelete()
{
    m_voiceToDelete.reset();
    emit changed();
}
