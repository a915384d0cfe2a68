#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class Clock;
class DorvScreenManager;

// What one break panel shows and does: the title, the countdown and the clock, Skip, Lock Screen
// and the Esc count. The texts are read on the panel's one-second refresh.
class DorvScreenOverlayModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the break overlay")
    Q_PROPERTY(QString title READ title NOTIFY settingsChanged)
    Q_PROPERTY(bool allowSkip READ allowSkip NOTIFY settingsChanged)
    Q_PROPERTY(QString message READ message CONSTANT)

public:
    DorvScreenOverlayModel(DorvScreenManager &manager, const Clock &clock, QObject *parent = nullptr);

    QString title() const;
    bool allowSkip() const;
    static QString message();
    // "%02d" of the whole minutes and of the seconds left in the break.
    Q_INVOKABLE QString minutesText() const;
    Q_INVOKABLE QString secondsText() const;
    // "Current time is HH:mm" on the local clock.
    Q_INVOKABLE QString clockText() const;
    Q_INVOKABLE void skip();
    Q_INVOKABLE void lockScreen();
    // Every key the panels get is theirs; Esc counts towards a skip.
    Q_INVOKABLE void keyPressed(int key);

    static QString twoDigits(qint64 value);

signals:
    void settingsChanged();

private:
    DorvScreenManager &m_manager;
    const Clock &m_clock;
};
