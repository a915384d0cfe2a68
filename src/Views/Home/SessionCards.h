#pragma once

#include "Core/Models/ScheduledSession.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>

class Clock;
class MainLoop;
class Timer;

// A number of seconds as a whole number: undefined gives 0 and any other value is held within
// ±10^15 first, so a peer's absurd duration cannot overflow the conversion.
qint64 wholeSeconds(double seconds);

// "1h 5m", "1h", "59m", "59s": truncated, no leading zeros, no seconds once a minute is left.
QString compactTimeLeft(double seconds);

// A schedule tile's symbol, the same for the same name.
QString presetIconName(const QString &name);

// What a running-session card shows at one moment.
struct HeroCardValues {
    double remaining = 0;
    double progress = 0;
    QString timeLeft;
    // 20 under an hour left, 17 from an hour on.
    int timeLeftFontSize = 20;
    // "42 percent, 5m remaining"
    QString accessibilityValue;
    // "Ends at 2:30 PM · 5m left"
    QString endsText;

    static HeroCardValues at(const QDateTime &startTime, const QDateTime &endTime, const QDateTime &now);

    // The step `ProgressRing` draws for a progress, with `steps` steps around the ring.
    static qint64 ringStep(double progress, int steps);

    // Milliseconds from `now` to the next moment anything the card shows changes (the time left,
    // the ring's step, the whole percent, the end text), at least 1 and at most `maxWaitMs`.
    static qint64 msUntilChange(const QDateTime &startTime, const QDateTime &endTime, const QDateTime &now,
                                int ringSteps, qint64 maxWaitMs = 60000);
};

// The rules of a schedule row, from the record and today's usage.
struct SessionRowRules {
    static bool hasMacContent(const ScheduledSession &session);
    static bool canStartNow(const ScheduledSession &session, const Clock &clock);
    static bool hasPhoneSelections(const ScheduledSession &session);
    // The trigger's symbol: "hourglass", "hand.tap.fill" or "calendar".
    static QString iconName(const ScheduledSession &session);
    // The line under the name; the start time in the locale's short time style.
    static QString detailText(const ScheduledSession &session, const QHash<QUuid, double> &usageSecondsByScheduleId,
                              const Clock &clock);
    static bool showsRepeat(const ScheduledSession &session);
    static bool showsPhone(const ScheduledSession &session);
    static bool showsSwitch(const ScheduledSession &session);
    // Everything the row's view binds to, with the context menu's items in order.
    static QVariantMap rowData(const ScheduledSession &session, const QHash<QUuid, double> &usageSecondsByScheduleId,
                               const Clock &clock);
};

// The card helpers QML calls, read as `SessionCards`.
class SessionCardsSupport : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SessionCards)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QString compactTimeLeft(double seconds) const { return ::compactTimeLeft(seconds); }
    Q_INVOKABLE QString presetIconName(const QString &name) const { return ::presetIconName(name); }
    // The hero card's values as a map (the fields of HeroCardValues).
    Q_INVOKABLE QVariantMap heroCard(const QDateTime &startTime, const QDateTime &endTime,
                                     const QDateTime &now) const;
    Q_INVOKABLE int heroCardWaitMs(const QDateTime &startTime, const QDateTime &endTime, const QDateTime &now,
                                   int ringSteps) const
    {
        return int(HeroCardValues::msUntilChange(startTime, endTime, now, ringSteps));
    }
};

// A preset tile's click versus press and hold: a press arms a 0.7 s hold timer when the tile
// has a hold action; moving more than 10 pt either way cancels it; releasing runs the click
// unless the hold fired or the press moved too far. The timer dies with the tile.
class MacPresetTilePress : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool isPressing READ isPressing NOTIFY stateChanged)
    Q_PROPERTY(bool isHovering READ isHovering WRITE setHovering NOTIFY stateChanged)
    Q_PROPERTY(bool longPressFired READ longPressFired NOTIFY stateChanged)
    Q_PROPERTY(bool movedTooFar READ movedTooFar NOTIFY stateChanged)
    Q_PROPERTY(bool hasLongPress READ hasLongPress WRITE setHasLongPress NOTIFY stateChanged)

public:
    static constexpr int holdMs = 700;
    static constexpr double moveLimit = 10;

    // On a main loop of its own unless given one.
    explicit MacPresetTilePress(QObject *parent = nullptr);
    MacPresetTilePress(MainLoop &mainLoop, QObject *parent = nullptr);
    ~MacPresetTilePress() override;

    bool isPressing() const { return m_isPressing; }
    bool isHovering() const { return m_isHovering; }
    void setHovering(bool hovering);
    bool longPressFired() const { return m_longPressFired; }
    bool movedTooFar() const { return m_movedTooFar; }
    bool hasLongPress() const { return m_hasLongPress; }
    void setHasLongPress(bool has);
    bool isHoldArmed() const;

    // The drag's change with its translation from where the press began.
    Q_INVOKABLE void change(double dx, double dy);
    Q_INVOKABLE void end();

signals:
    void stateChanged();
    void tapped();
    void longPressed();

private:
    void cancelHold();

    std::unique_ptr<MainLoop> m_ownLoop;
    MainLoop &m_mainLoop;
    std::unique_ptr<Timer> m_pressTask;
    bool m_isPressing = false;
    bool m_isHovering = false;
    bool m_longPressFired = false;
    bool m_movedTooFar = false;
    bool m_hasLongPress = false;
};
