#pragma once

#include <QObject>

// Voice effects on the machine's audio. Here so far: whether the effect engine is processing
// the system's sound, which output routing yields to.
class DorvVoiceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)

public:
    explicit DorvVoiceManager(QObject *parent = nullptr);
    static DorvVoiceManager &shared();

    bool isActive() const { return m_isActive; }

signals:
    void isActiveChanged(bool isActive);

protected:
    void setActive(bool active);

private:
    bool m_isActive = false;
};
