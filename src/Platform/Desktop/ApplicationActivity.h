#pragma once

#include <QObject>

// Whether this program is the active (frontmost) application. Main thread only.
class ApplicationActivity : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isActive() const = 0;

    // The program's answer: Qt's application state.
    static ApplicationActivity &shared();

signals:
    void isActiveChanged(bool active);
};

// What tests set.
class SimulatedApplicationActivity final : public ApplicationActivity {
    Q_OBJECT
public:
    explicit SimulatedApplicationActivity(bool active = true, QObject *parent = nullptr)
        : ApplicationActivity(parent), m_active(active)
    {
    }
    bool isActive() const override { return m_active; }
    void setActive(bool active);

private:
    bool m_active;
};

// Qt's application state: active while one of the program's windows has the focus.
class QtApplicationActivity final : public ApplicationActivity {
    Q_OBJECT
public:
    explicit QtApplicationActivity(QObject *parent = nullptr);
    bool isActive() const override;
};
