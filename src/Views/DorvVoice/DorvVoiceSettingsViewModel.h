#pragma once

#include "Audio/Voice/DorvVoiceManager.h"

#include "Views/Kit/SoundServerWatch.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class MacPermissionsManager;

// The voice tab's rules: the switch and status, the permission notice or the error line, the
// tiles with selection and drag state, the pitch card, and what the editor sheet and the delete
// alert are opened with.
class DorvVoiceSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A DorvVoiceManager and a MacPermissionsManager; the shared ones when not set.
    Q_PROPERTY(QObject *manager READ managerObject WRITE setManagerObject NOTIFY changed)
    // A SoundServerStatus; the shared one when neither it nor the manager is set.
    Q_PROPERTY(QObject *soundServer READ soundServerObject WRITE setSoundServerObject NOTIFY changed)
    Q_PROPERTY(QString soundServerMessage READ soundServerMessage NOTIFY changed)
    Q_PROPERTY(QObject *permissions READ permissionsObject WRITE setPermissionsObject NOTIFY changed)
    Q_PROPERTY(bool isActive READ isActive NOTIFY changed)
    // On while the effect runs, and while it waits for the sound server to start.
    Q_PROPERTY(bool switchOn READ switchOn NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    // Active, and an output plays what it makes.
    Q_PROPERTY(bool isHeard READ isHeard NOTIFY changed)
    Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY changed)
    Q_PROPERTY(bool showsPermissionNotice READ showsPermissionNotice NOTIFY changed)
    Q_PROPERTY(QString noticeGrantTitle READ noticeGrantTitle NOTIFY changed)
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY changed)
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(double pitchSliderValue READ pitchSliderValue NOTIFY changed)
    Q_PROPERTY(QString pitchLabel READ pitchLabel NOTIFY changed)
    Q_PROPERTY(bool resetEnabled READ resetEnabled NOTIFY changed)
    Q_PROPERTY(QString draggingTileId READ draggingTileId NOTIFY changed)
    Q_PROPERTY(bool isConfirmingDelete READ isConfirmingDelete NOTIFY changed)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY changed)
    Q_PROPERTY(int editorOpening READ editorOpening NOTIFY changed)
    Q_PROPERTY(bool isEditorOpen READ isEditorOpen NOTIFY changed)

public:
    explicit DorvVoiceSettingsViewModel(QObject *parent = nullptr);

    DorvVoiceManager *manager() const;
    void setManager(DorvVoiceManager *manager);
    QObject *managerObject() const { return m_manager.data(); }
    void setManagerObject(QObject *manager) { setManager(qobject_cast<DorvVoiceManager *>(manager)); }
    MacPermissionsManager *permissions() const { return m_permissions.data(); }
    void setPermissions(MacPermissionsManager *permissions);
    QObject *permissionsObject() const;
    void setPermissionsObject(QObject *permissions);

    bool isActive() const;
    bool switchOn() const;
    QString statusMessage() const;
    bool isHeard() const;
    bool switchEnabled() const;
    bool showsPermissionNotice() const;
    QString noticeGrantTitle() const;
    QString errorLine() const;
    QVariantList tiles() const;
    QString hint() const;
    double pitchSliderValue() const;
    QString pitchLabel() const;
    bool resetEnabled() const;
    QString draggingTileId() const { return m_draggingTileId; }
    bool isConfirmingDelete() const { return m_voiceToDelete.has_value(); }
    QString deleteMessage() const;
    // Counts openings, so each opening builds a new editor.
    int editorOpening() const { return m_editorOpening; }
    bool isEditorOpen() const { return m_editorVoice.has_value(); }
    std::optional<DorvVoiceCustomVoice> editorVoice() const { return m_editorVoice; }
    bool editorIsNew() const { return m_editorIsNew; }

    // Takes the shared permissions manager when none was given.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void setEnabled(bool enabled);
    Q_INVOKABLE void retry();
    Q_INVOKABLE void openPermissionSettings();
    Q_INVOKABLE void recheckPermission();
    Q_INVOKABLE void selectTile(const QString &id);
    Q_INVOKABLE void beginDrag(const QString &id);
    Q_INVOKABLE void dragEntered(const QString &id);
    // A drop anywhere, and the end of a drag wherever it ends, clear the dragged tile.
    Q_INVOKABLE void endDrag();
    Q_INVOKABLE void setPitchOffset(double cents);
    Q_INVOKABLE void resetPitch();
    Q_INVOKABLE double outputLevel() const;
    Q_INVOKABLE void newVoice();
    Q_INVOKABLE void editVoice(const QString &id);
    Q_INVOKABLE void closeEditor();
    // The editor's view model, bound to the open editor's voice.
    Q_INVOKABLE QObject *makeEditorModel();
    Q_INVOKABLE void requestDelete(const QString &id);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

    static bool noticeShown(MacPermissionsManager::AudioCaptureStatus status, bool needsPermission);
    // The status while the effect runs on a sound server with no output but Dorv's own.
    static QString noOutputText()
    {
        return QStringLiteral("Nothing can be heard \u2014 this computer has no sound output");
    }
    // Whole cents toward zero, "+" from 1 up; beyond ±600 clamped, non-finite as 0.
    static QString pitchText(double cents);

    QObject *soundServerObject() const { return m_soundServer.status(); }
    void setSoundServerObject(QObject *status);
    QString soundServerMessage() const { return m_soundServer.message(); }

signals:
    void changed();

private:
    std::optional<DorvVoiceCustomVoice> customVoice(const QString &id) const;
    void attach(DorvVoiceManager *manager);
    QPointer<DorvVoiceManager> m_manager;
    // Set through the property: the screen then watches only what it was given.
    bool m_managerGiven = false;
    SoundServerWatch m_soundServer;
    QPointer<MacPermissionsManager> m_permissions;
    QList<QMetaObject::Connection> m_connections;
    QString m_draggingTileId;
    std::optional<DorvVoiceCustomVoice> m_voiceToDelete;
    std::optional<DorvVoiceCustomVoice> m_editorVoice;
    bool m_editorIsNew = false;
    int m_editorOpening = 0;
};
