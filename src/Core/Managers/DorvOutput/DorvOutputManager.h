#pragma once

#include <QObject>
#include <QString>

class Preferences;

// Per-app output routing. Not yet here: the routing engine and the routes; it keeps the
// stored switch and menu-bar flag and counts the engine's starts.
class DorvOutputManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool showInMenuBar READ showInMenuBar WRITE setShowInMenuBar NOTIFY showInMenuBarChanged)

public:
    static inline const QString enabledKey = QStringLiteral("DorvOutputEnabled");
    static inline const QString showInMenuBarKey = QStringLiteral("DorvOutputShowInMenuBar");

    explicit DorvOutputManager(Preferences &preferences, QObject *parent = nullptr);

    static DorvOutputManager &shared();

    bool isEnabled() const { return m_isEnabled; }
    bool showInMenuBar() const { return m_showInMenuBar; }
    // Stores the flag at once; an unchanged value is not stored.
    void setShowInMenuBar(bool show);
    bool isEngineStarted() const { return m_isEngineStarted; }

    // At launch: starts routing when it is enabled and a saved route needs it (none yet).
    Q_INVOKABLE void startIfNeeded();
    Q_INVOKABLE void setEnabled(bool enabled);

signals:
    void isEnabledChanged();
    void showInMenuBarChanged();

private:
    Preferences &m_preferences;
    bool m_isEnabled = false;
    bool m_showInMenuBar = false;
    bool m_isEngineStarted = false;
};
