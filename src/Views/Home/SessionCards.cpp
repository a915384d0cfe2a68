/*
 * Works out what session cards and schedule rows display, and tells a click from a hold on a
 * preset tile. The card functions depend only on the times passed in: one builds the values for a
 * moment, and another finds how long they stay unchanged, so a card can sleep until then. The row
 * rules turn a session record, its usage and a clock into the map a row binds to, context menu
 * included. The tile's press state is driven by repeated change calls followed by one end call,
 * with a main loop timer measuring the hold.
 */
#include "Views/Home/SessionCards.h"

#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Views/Kit/KitGeometry.h"

#include <QVariantList>
#include <algorithm>
#include <cmath>
#include <tuple>

qint64 wholeSeconds(double seconds)
{
    // Converting a double outside the integer's range is undefined, so the clamp comes before the
    // cast; it also brings infinities into range. NaN is handled first because clamping would not
    // remove it. The cast drops the fraction, so 59.9 gives 59.
    constexpr double limit = 1e15;
    if (std::isnan(seconds))
        return 0;
    return qint64(std::clamp(seconds, -limit, limit));
}

// For 3900 seconds, h is 1 and m is 300 / 60 = 5, giving "1h 5m"; for 3659 seconds m is 0 and the
// text is just "1h".
QString compactTimeLeft(double seconds)
{
    const qint64 s = wholeSeconds(seconds);
    if (s >= 3600) {
        const qint64 h = s / 3600;
        const qint64 m = (s % 3600) / 60;
        return m >= 1 ? QStringLiteral("%1h %2m").arg(h).arg(m) : QStringLiteral("%1h").arg(h);
    }
    if (s >= 60)
        return QStringLiteral("%1m").arg(s / 60);
    return QStringLiteral("%1s").arg(s);
}

QString presetIconName(const QString &name)
{
    static const char *const icons[] = {"shield.fill",        "moon.fill",     "book.fill",
                                        "brain.head.profile", "leaf.fill",     "graduationcap.fill",
                                        "dumbbell.fill",      "briefcase.fill"};
    quint64 hash = 0;
    // Unsigned arithmetic wraps on long names without undefined behaviour. "AB" gives 65 * 31 + 66
    // = 2081, and 2081 % 8 = 1 picks "moon.fill". Changing the multiplier or the order of the
    // icons would change the symbols of existing names.
    for (const char32_t scalar : name.toUcs4())
        hash = hash * 31 + scalar;
    // The magnitude of the signed value; the most negative value's magnitude is 2^63, a multiple of 8.
    const qint64 signedHash = qint64(hash);
    const quint64 magnitude = signedHash < 0 ? quint64(0) - hash : hash;
    return QString::fromLatin1(icons[magnitude % 8]);
}

namespace {

double remainingSeconds(const QDateTime &endTime, const QDateTime &now)
{
    // Once the end has passed, the time left stays at 0 and never goes negative.
    return std::max(0.0, double(now.msecsTo(endTime)) / 1000.0);
}

double progressAt(const QDateTime &startTime, const QDateTime &endTime, const QDateTime &now)
{
    const double total = double(startTime.msecsTo(endTime)) / 1000.0;
    // A session with no length, or one ending before it starts, would otherwise divide by zero or
    // run backwards.
    if (total <= 0)
        return 0;
    return std::clamp(double(startTime.msecsTo(now)) / 1000.0 / total, 0.0, 1.0);
}

// Truncates, so 0.999 shows as 99 and 100 appears only when the progress is full.
qint64 wholePercent(double progress)
{
    return wholeSeconds(progress * 100);
}

} // namespace

// At 14:45 in a session from 14:00 to 15:00, remaining is 900, progress 0.75, and the
// accessibility text "75 percent, 15m remaining".
HeroCardValues HeroCardValues::at(const QDateTime &startTime, const QDateTime &endTime, const QDateTime &now)
{
    HeroCardValues values;
    values.remaining = remainingSeconds(endTime, now);
    values.progress = progressAt(startTime, endTime, now);
    values.timeLeft = compactTimeLeft(values.remaining);
    // Uses the same truncated seconds as compactTimeLeft, so the smaller font arrives exactly when
    // the text gains its hours part.
    values.timeLeftFontSize = wholeSeconds(values.remaining) < 3600 ? 20 : 17;
    values.accessibilityValue = QStringLiteral("%1 percent, %2 remaining")
                                    .arg(wholePercent(values.progress))
                                    .arg(values.timeLeft);
    values.endsText = QStringLiteral("Ends at ") +
                      KitGeometry::shortTime(endTime.toLocalTime().time()) +
                      QStringLiteral(" · ") + values.timeLeft + QStringLiteral(" left");
    return values;
}

qint64 HeroCardValues::ringStep(double progress, int steps)
{
    // As the ring rounds: half up.
    return qint64(std::floor(KitGeometry::progressRingTrim(progress) * steps + 0.5));
}

// Compares what the card would show at later moments with what it shows now, and searches for the
// earliest millisecond that differs. For the time text alone, with 90.5 s left, "1m" still holds
// after 30500 ms and "59s" appears after 30501 ms.
qint64 HeroCardValues::msUntilChange(const QDateTime &startTime, const QDateTime &endTime, const QDateTime &now,
                                     int ringSteps, qint64 maxWaitMs)
{
    maxWaitMs = std::max<qint64>(1, maxWaitMs);
    // The end text is the end time and the time left; the font size follows the time left.
    const auto shown = [&](qint64 afterMs) {
        const QDateTime then = now.addMSecs(afterMs);
        const double remaining = remainingSeconds(endTime, then);
        const double progress = progressAt(startTime, endTime, then);
        return std::tuple(wholeSeconds(remaining) < 3600, compactTimeLeft(remaining), wholePercent(progress),
                          ringStep(progress, ringSteps));
    };
    const auto before = shown(0);
    // Since the values never move back, an equal result at the far end means nothing changes in
    // between.
    if (shown(maxWaitMs) == before)
        return maxWaitMs;
    // Each shown value only moves one way as time passes, so the first change is found by halving.
    qint64 same = 0;
    qint64 changed = maxWaitMs;
    // Throughout the loop the card is unchanged at `same` and different at `changed`. When they
    // are 1 ms apart, `changed` is the first differing moment; a 60000 ms span takes at most 16
    // rounds.
    while (changed - same > 1) {
        const qint64 middle = same + (changed - same) / 2;
        (shown(middle) == before ? same : changed) = middle;
    }
    return changed;
}

QVariantMap SessionCardsSupport::heroCard(const QDateTime &startTime, const QDateTime &endTime,
                                          const QDateTime &now) const
{
    const HeroCardValues v = HeroCardValues::at(startTime, endTime, now);
    return {{QStringLiteral("remaining"), v.remaining},
            {QStringLiteral("progress"), v.progress},
            {QStringLiteral("timeLeft"), v.timeLeft},
            {QStringLiteral("timeLeftFontSize"), v.timeLeftFontSize},
            {QStringLiteral("accessibilityValue"), v.accessibilityValue},
            {QStringLiteral("endsText"), v.endsText}};
}

// A list that was never set counts the same as an empty one.
bool SessionRowRules::hasMacContent(const ScheduledSession &session)
{
    return !session.macDorvedApps.value_or(QStringList()).isEmpty() ||
           !session.macDorvedWebsites.value_or(QStringList()).isEmpty();
}

// Manual sessions can start at any time. Others must be active by the given clock, and scrolling
// sessions are refused even then.
bool SessionRowRules::canStartNow(const ScheduledSession &session, const Clock &clock)
{
    if (session.startTrigger == TriggerType::manual)
        return true;
    return session.isActiveNow(clock) && session.startTrigger != TriggerType::scrolling;
}

bool SessionRowRules::hasPhoneSelections(const ScheduledSession &session)
{
    return session.appTokensBase64 || session.webTokensBase64 || session.categoryTokensBase64;
}

QString SessionRowRules::iconName(const ScheduledSession &session)
{
    if (session.startTrigger == TriggerType::limit)
        return QStringLiteral("hourglass");
    if (session.startTrigger == TriggerType::scrolling)
        return QStringLiteral("hand.tap.fill");
    return QStringLiteral("calendar");
}

QString SessionRowRules::detailText(const ScheduledSession &session, const QHash<QUuid, double> &usageSecondsByScheduleId,
                                    const Clock &clock)
{
    switch (session.startTrigger.value_or(TriggerType::manual)) {
    case TriggerType::manual:
        return session.durationText();
    case TriggerType::time:
        // The start is shown in the clock's time zone, which need not be the machine's.
        return KitGeometry::shortTime(session.startTime.toTimeZone(clock.timeZone()).time());
    case TriggerType::scrolling:
        return QStringLiteral("Scrolling · ") + session.durationText();
    case TriggerType::limit: {
        const qint64 limit = session.usageLimitMinutes.value_or(5);
        QString text = QStringLiteral("Dorvs after %1 min of usage").arg(limit);
        const auto used = usageSecondsByScheduleId.constFind(session.id);
        if (used != usageSecondsByScheduleId.cend() && *used > 0) {
            // Rounding up keeps a started minute visible: with a 30 minute limit and 754 s used,
            // 1046 / 60 is about 17.4 and shows as 18. Usage beyond the limit shows as 0.
            const double left = std::ceil((double(limit) * 60 - *used) / 60);
            text += QStringLiteral(" · %1 min left").arg(std::max<qint64>(0, wholeSeconds(left)));
        }
        return text;
    }
    }
    return session.durationText();
}

bool SessionRowRules::showsRepeat(const ScheduledSession &session)
{
    return session.startTrigger == TriggerType::time && session.repeatOption != RepeatOption::none;
}

// A session with content for both devices is not marked as a phone session.
bool SessionRowRules::showsPhone(const ScheduledSession &session)
{
    return hasPhoneSelections(session) && !hasMacContent(session);
}

bool SessionRowRules::showsSwitch(const ScheduledSession &session)
{
    return (session.startTrigger == TriggerType::time || session.startTrigger == TriggerType::scrolling) &&
           hasMacContent(session);
}

QVariantMap SessionRowRules::rowData(const ScheduledSession &session,
                                     const QHash<QUuid, double> &usageSecondsByScheduleId, const Clock &clock)
{
    const bool manual = session.startTrigger == TriggerType::manual;
    // Computed once so that the play button's flag and the menu's first item agree.
    const bool startable = canStartNow(session, clock);
    QVariantList menu;
    const auto item = [](const QString &action, const QString &title, const QString &icon) {
        return QVariantMap{{QStringLiteral("action"), action},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("icon"), icon}};
    };
    if (startable)
        menu.append(item(QStringLiteral("play"), manual ? QStringLiteral("Start Session") : QStringLiteral("Resume Session"),
                         QStringLiteral("play.fill")));
    // Default sessions can be neither edited nor deleted from the menu, so one that cannot start
    // now gets an empty menu.
    if (!session.isDefault) {
        menu.append(item(QStringLiteral("edit"), QStringLiteral("Edit"), QStringLiteral("pencil")));
        // The divider is an ordinary entry, recognised by its action alone.
        menu.append(item(QStringLiteral("divider"), QString(), QString()));
        menu.append(item(QStringLiteral("delete"), QStringLiteral("Delete"), QStringLiteral("trash")));
    }
    return {{QStringLiteral("id"), session.id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("name"), session.name},
            {QStringLiteral("rowIdentifier"), QStringLiteral("macSchedule.row.") + session.name},
            {QStringLiteral("detailText"), detailText(session, usageSecondsByScheduleId, clock)},
            {QStringLiteral("iconName"), iconName(session)},
            {QStringLiteral("showsRepeat"), showsRepeat(session)},
            {QStringLiteral("showsPhone"), showsPhone(session)},
            {QStringLiteral("canStartNow"), startable},
            {QStringLiteral("showsSwitch"), showsSwitch(session)},
            {QStringLiteral("isEnabled"), session.isEnabled},
            {QStringLiteral("isDefault"), session.isDefault},
            {QStringLiteral("playHelp"), manual ? QStringLiteral("Start session now") : QStringLiteral("Resume session")},
            {QStringLiteral("playAccessibleName"), QStringLiteral("Start ") + session.name},
            {QStringLiteral("menu"), menu}};
}

// m_ownLoop must stay declared before m_mainLoop, because members are initialized in declaration
// order and the reference is bound to the loop just made.
MacPresetTilePress::MacPresetTilePress(QObject *parent)
    : QObject(parent), m_ownLoop(std::make_unique<QtMainLoop>()), m_mainLoop(*m_ownLoop)
{
}

// The given loop is only referenced, so it must outlive the tile.
MacPresetTilePress::MacPresetTilePress(MainLoop &mainLoop, QObject *parent) : QObject(parent), m_mainLoop(mainLoop)
{
}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
MacPresetTilePress::~MacPresetTilePress() = default;

void MacPresetTilePress::setHovering(bool hovering)
{
    if (m_isHovering == hovering)
        return;
    m_isHovering = hovering;
    emit stateChanged();
}

// Read when a press begins, so a change during a press neither arms nor cancels its hold.
void MacPresetTilePress::setHasLongPress(bool has)
{
    if (m_hasLongPress == has)
        return;
    m_hasLongPress = has;
    emit stateChanged();
}

bool MacPresetTilePress::isHoldArmed() const
{
    // The timer object remains after it has fired, so its presence alone does not mean a hold is
    // pending.
    return m_pressTask && m_pressTask->isActive();
}

void MacPresetTilePress::change(double dx, double dy)
{
    // The first change of a drag starts the press and clears the last one's flags; later changes
    // only check the distance.
    if (!m_isPressing) {
        m_isPressing = true;
        m_movedTooFar = false;
        m_longPressFired = false;
        if (m_hasLongPress) {
            m_pressTask = m_mainLoop.postAfter(std::chrono::milliseconds(holdMs), [this] {
                // Set before the signals go out, so handlers already see the hold as fired and the
                // coming release is not taken as a click.
                m_longPressFired = true;
                emit stateChanged();
                emit longPressed();
            });
        }
    }
    // Each axis is checked separately: (8, 8) keeps the hold and (10.5, 0) cancels it. Moving back
    // does not rearm the timer, since the flag stays set until the next press.
    if (std::abs(dx) > moveLimit || std::abs(dy) > moveLimit) {
        m_movedTooFar = true;
        cancelHold();
    }
    emit stateChanged();
}

void MacPresetTilePress::end()
{
    m_isPressing = false;
    cancelHold();
    // Decided before m_longPressFired is cleared, or a release after a hold would also click.
    const bool tap = !m_longPressFired && !m_movedTooFar;
    m_longPressFired = false;
    emit stateChanged();
    // Emitted last, so a click handler finds the press already finished.
    if (tap)
        emit tapped();
}

// Can be called repeatedly: after the first call there is no timer left to cancel.
void MacPresetTilePress::cancelHold()
{
    if (m_pressTask)
        m_pressTask->cancel();
    m_pressTask.reset();
}
