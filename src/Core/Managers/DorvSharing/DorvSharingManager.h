#pragma once

#include <QObject>

// The screen-share masking manager. Not yet here: detecting a screen share and the masks
// themselves; it keeps the masking state and the user's manual stop.
class DorvSharingManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMasking READ isMasking NOTIFY isMaskingChanged)
    Q_PROPERTY(bool userManuallyStopped READ userManuallyStopped WRITE setUserManuallyStopped NOTIFY
                   userManuallyStoppedChanged)

public:
    explicit DorvSharingManager(QObject *parent = nullptr);

    static DorvSharingManager &shared();

    bool isMasking() const { return m_isMasking; }
    bool userManuallyStopped() const { return m_userManuallyStopped; }
    void setUserManuallyStopped(bool stopped);

    // Does nothing while the user has stopped masking for the current sharing.
    Q_INVOKABLE void startMasking();
    Q_INVOKABLE void stopMasking();
    // The current screen sharing ended: the next one masks again.
    void sharingDidEnd();

signals:
    void isMaskingChanged();
    void userManuallyStoppedChanged();

private:
    bool m_isMasking = false;
    bool m_userManuallyStopped = false;
};
