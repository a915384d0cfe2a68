/*
 * Presents the logger's entries as rows for QML, narrowed by a search text and a category. It
 * keeps no copy of the entries: rows, categories and lookups are worked out from the logger at
 * each read, so a signal is enough to refresh them. A new filter announces new rows; a change in
 * the logger goes through captureChanged(), which also decides whether the list should scroll.
 * Rows are named by their id as text, which the copy methods turn back into an entry.
 */
#include "Views/Support/LogViewerView.h"

#include "Platform/Desktop/Pasteboard.h"

#include <QHash>
#include <QSet>
#include <algorithm>

QColor LogEntryRow::categoryColor(const QString &category)
{
    // The platform's named colours in the dark appearance.
    static const QHash<QString, QColor> colors{
        {QStringLiteral("Error"), QColor(255, 69, 58)},    {QStringLiteral("Screen"), QColor(10, 132, 255)},
        {QStringLiteral("Input"), QColor(191, 90, 242)},   {QStringLiteral("Sharing"), QColor(255, 159, 10)},
        {QStringLiteral("Noise"), QColor(48, 209, 88)},    {QStringLiteral("Schedule"), QColor(100, 210, 255)},
        {QStringLiteral("Auth"), QColor(255, 214, 10)},    {QStringLiteral("App"), QColor(102, 212, 207)},
    };
    return colors.value(category, QColor(152, 152, 157));
}

QString LogEntryRow::timeText(const LogEntry &entry, const QTimeZone &zone)
{
    // The date is left out, and milliseconds always take three digits: 12:00:00.005 UTC reads
    // "14:00:00.005" in a zone two hours ahead.
    return entry.timestamp.toTimeZone(zone).toString(QStringLiteral("HH:mm:ss.zzz"));
}

void LogEntryRow::copyMessage(const LogEntry &entry, Pasteboard &pasteboard)
{
    pasteboard.clearContents();
    pasteboard.setString(entry.message);
}

void LogEntryRow::copyFullEntry(const LogEntry &entry, const QTimeZone &zone, Pasteboard &pasteboard)
{
    pasteboard.clearContents();
    // For example "09:05:03.007 [Auth] Token refreshed".
    pasteboard.setString(timeText(entry, zone) + QStringLiteral(" [") + entry.category + QStringLiteral("] ") +
                         entry.message);
}

LogViewerView::LogViewerView(DorvLogger &logger, Pasteboard &pasteboard, QTimeZone zone, QObject *parent)
    : QObject(parent), m_logger(logger), m_pasteboard(pasteboard), m_zone(std::move(zone))
{
    const QList<LogEntry> entries = m_logger.entries();
    // The last entry present at opening counts as seen, so a change that adds nothing after it
    // asks for no scroll.
    if (!entries.isEmpty())
        m_newestId = entries.last().id;
    connect(&m_logger, &DorvLogger::entriesChanged, this, &LogViewerView::captureChanged);
}

void LogViewerView::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit filterChanged();
    // The rows have their own signal, so a new filter has to announce both.
    emit rowsChanged();
}

void LogViewerView::setSelectedCategory(const QString &category)
{
    if (m_selectedCategory == category)
        return;
    m_selectedCategory = category;
    emit filterChanged();
    emit rowsChanged();
}

void LogViewerView::setAutoScroll(bool autoScroll)
{
    if (m_autoScroll == autoScroll)
        return;
    m_autoScroll = autoScroll;
    emit autoScrollChanged();
}

QStringList LogViewerView::categories() const
{
    QSet<QString> names;
    for (const LogEntry &entry : m_logger.entries())
        names.insert(entry.category);
    // A set has no dependable order, hence the sort. It goes by character code, which puts
    // "Screen" before "app".
    QStringList sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    return sorted;
}

bool LogViewerView::passes(const LogEntry &entry, const QString &searchText, const QString &selectedCategory)
{
    // Both conditions must hold, and an empty one lets everything through. Searching "TOKEN" with
    // category "Auth" keeps an Auth entry "token refreshed" but drops the same message under
    // "App".
    if (!searchText.isEmpty() && !entry.message.contains(searchText, Qt::CaseInsensitive))
        return false;
    return selectedCategory.isEmpty() || entry.category == selectedCategory;
}

QList<LogEntry> LogViewerView::filteredEntries() const
{
    QList<LogEntry> shown;
    for (const LogEntry &entry : m_logger.entries())
        if (passes(entry, m_searchText, m_selectedCategory))
            shown.append(entry);
    return shown;
}

QVariantList LogViewerView::rows() const
{
    QVariantList list;
    // The id is written without braces, the same form scrollRequested() sends, so the two can be
    // matched as strings.
    for (const LogEntry &entry : filteredEntries())
        list.append(QVariantMap{{QStringLiteral("id"), entry.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("time"), LogEntryRow::timeText(entry, m_zone)},
                                {QStringLiteral("category"), entry.category},
                                {QStringLiteral("message"), entry.message},
                                {QStringLiteral("badgeColor"), LogEntryRow::categoryColor(entry.category)},
                                {QStringLiteral("isError"), entry.category == QLatin1String("Error")}});
    return list;
}

void LogViewerView::captureChanged()
{
    emit entriesChanged();
    // Sent before any scroll request, so the list can already hold the row it is asked to show.
    emit rowsChanged();
    const QList<LogEntry> entries = m_logger.entries();
    const QUuid newest = entries.isEmpty() ? QUuid() : entries.last().id;
    if (newest == m_newestId)
        return;
    // Remembered even with auto-scroll off, so switching it on later does not jump for entries
    // that came in between.
    m_newestId = newest;
    // A clear leaves nothing to follow.
    if (newest.isNull() || !m_autoScroll)
        return;
    // The newest entry may be filtered out; the target is then the last row that passes, which may
    // be an older one.
    const QList<LogEntry> shown = filteredEntries();
    if (!shown.isEmpty())
        emit scrollRequested(shown.last().id.toString(QUuid::WithoutBraces));
}

std::optional<LogEntry> LogViewerView::entry(const QString &entryId) const
{
    // Text that is not a valid id becomes the null id.
    const QUuid id(entryId);
    for (const LogEntry &candidate : m_logger.entries())
        if (candidate.id == id)
            return candidate;
    return std::nullopt;
}

void LogViewerView::copyAll()
{
    m_pasteboard.clearContents();
    // The export comes from the logger, so the search and the category play no part in it.
    m_pasteboard.setString(m_logger.exportText());
}

void LogViewerView::clearLogs()
{
    // Empties the logger itself, not just this view, so its other readers lose the entries too.
    m_logger.setEntries({});
}

void LogViewerView::copyMessage(const QString &entryId)
{
    // The entry may have left the capture since its row was drawn; the pasteboard is then left as
    // it was.
    if (const auto found = entry(entryId))
        LogEntryRow::copyMessage(*found, m_pasteboard);
}

void LogViewerView::copyFullEntry(const QString &entryId)
{
    if (const auto found = entry(entryId))
        LogEntryRow::copyFullEntry(*found, m_zone, m_pasteboard);
}

void LogViewerView::reportIssue()
{
    // Does nothing until setReportIssue() has supplied a callback.
    if (m_reportIssue)
        m_reportIssue();
}
