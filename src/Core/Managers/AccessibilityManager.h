#pragma once

#include <QObject>
#include <functional>

class AccessibilityTrust;

// The one place that knows whether the process is trusted for Accessibility; features read
// its published isGranted instead of asking the system. Main thread only.
class AccessibilityManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isGranted READ isGranted NOTIFY isGrantedChanged)

public:
    // Reads the trust once.
    explicit AccessibilityManager(AccessibilityTrust &trust, QObject *parent = nullptr);

    static AccessibilityManager &shared();

    bool isGranted() const { return m_isGranted; }
    // Reads the trust again; subscribers hear only of a change.
    Q_INVOKABLE void refresh();

    // The publisher of isGranted: the handler gets the current value at once and then one value
    // per change, until the connection is disconnected or the context object is destroyed.
    QMetaObject::Connection subscribeIsGranted(const QObject *context, std::function<void(bool)> handler);

signals:
    void isGrantedChanged(bool isGranted);

private:
    AccessibilityTrust &m_trust;
    bool m_isGranted = false;
};
