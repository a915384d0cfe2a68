#pragma once

#include "Core/Models/DorvInputSettings.h"

#include <QObject>

class Preferences;

// The keyboard and trackpad lock. Not yet here: holding the input itself and the unlock
// gesture; it keeps the state, the settings and the log lines.
class DorvInputManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDorving READ isDorving NOTIFY isDorvingChanged)
    Q_PROPERTY(bool showInMenuBar READ showInMenuBar NOTIFY settingsChanged)

public:
    static inline const QString settingsKey = QStringLiteral("DorvInputSettings");

    explicit DorvInputManager(Preferences &preferences, QObject *parent = nullptr);

    static DorvInputManager &shared();

    const DorvInputSettings &settings() const { return m_settings; }
    // Stores the record at once.
    void setSettings(const DorvInputSettings &settings);
    bool showInMenuBar() const { return m_settings.showInMenuBar; }
    bool isDorving() const { return m_isDorving; }

    Q_INVOKABLE void startDorving();
    Q_INVOKABLE void stopDorving();

signals:
    void settingsChanged();
    void isDorvingChanged();

private:
    Preferences &m_preferences;
    DorvInputSettings m_settings;
    bool m_isDorving = false;
};
