/*
 * Holds the hour and minute choice behind a duration sheet, where each setter returns early on an
 * equal value, so a binding that writes back what it just read causes no further signal.
 */
#include "Views/Home/DurationSheetModel.h"

#include <QVariantMap>

const QList<int> &DurationSheetModel::defaultHours()
{
    static const QList<int> hours = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    return hours;
}

const QList<int> &DurationSheetModel::defaultMinutes()
{
    // 60 is offered next to the hours, so 1 h 60 min can be chosen and totals 3600 + 3600 = 7200
    // seconds.
    static const QList<int> minutes = {0, 5, 10, 15, 20, 30, 45, 60};
    return minutes;
}

void DurationSheetModel::setSelectedHours(int hours)
{
    if (m_selectedHours == hours)
        return;
    m_selectedHours = hours;
    emit selectionChanged();
}

void DurationSheetModel::setSelectedMinutes(int minutes)
{
    if (m_selectedMinutes == minutes)
        return;
    m_selectedMinutes = minutes;
    emit selectionChanged();
}

void DurationSheetModel::setMinutes(const QList<int> &minutes)
{
    if (m_minutes == minutes)
        return;
    m_minutes = minutes;
    emit minutesChanged();
}

QVariantList DurationSheetModel::presets() const
{
    const auto preset = [](const QString &title, int hours, int minutes) {
        return QVariantMap{{QStringLiteral("title"), title},
                           {QStringLiteral("hours"), hours},
                           {QStringLiteral("minutes"), minutes}};
    };
    return {preset(QStringLiteral("15 min"), 0, 15), preset(QStringLiteral("30 min"), 0, 30),
            preset(QStringLiteral("1 hour"), 1, 0), preset(QStringLiteral("2 hours"), 2, 0)};
}

void DurationSheetModel::applyPreset(int hours, int minutes)
{
    // Both fields are written before the one signal, so going from 0 h 30 min to 1 h 0 min never
    // shows listeners 1 h 30 min.
    const bool changed = m_selectedHours != hours || m_selectedMinutes != minutes;
    m_selectedHours = hours;
    m_selectedMinutes = minutes;
    if (changed)
        emit selectionChanged();
}
