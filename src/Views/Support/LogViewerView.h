#pragma once

#include "Core/Services/DorvLogger.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class Pasteboard;

// One row of the log list.
class LogEntryRow {
public:
    // The badge colour by the exact category name; other names get the secondary grey.
    static QColor categoryColor(const QString &category);
    // "HH:mm:ss.SSS" in the given zone.
    static QString timeText(const LogEntry &entry, const QTimeZone &zone);
    // The message alone, and "<time> [<category>] <message>".
    static void copyMessage(const LogEntry &entry, Pasteboard &pasteboard);
    static void copyFullEntry(const LogEntry &entry, const QTimeZone &zone, Pasteboard &pasteboard);
};

// The log viewer: the shared capture searched and narrowed to one category, followed as new
// lines arrive, copied whole or cleared. Its state lives as long as the window. Main thread only.
class LogViewerView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LogViewerViewModel)
    QML_UNCREATABLE("The log window makes its view")
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY filterChanged)
    // Empty stands for all categories.
    Q_PROPERTY(QString selectedCategory READ selectedCategory WRITE setSelectedCategory NOTIFY filterChanged)
    Q_PROPERTY(bool autoScroll READ autoScroll WRITE setAutoScroll NOTIFY autoScrollChanged)
    Q_PROPERTY(QStringList categories READ categories NOTIFY entriesChanged)
    // Maps of id, time, category, message, badgeColor and isError, oldest first.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

public:
    LogViewerView(DorvLogger &logger, Pasteboard &pasteboard, QTimeZone zone, QObject *parent = nullptr);

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QString selectedCategory() const { return m_selectedCategory; }
    void setSelectedCategory(const QString &category);
    bool autoScroll() const { return m_autoScroll; }
    void setAutoScroll(bool autoScroll);

    // The distinct categories of the whole capture, sorted case-sensitively.
    QStringList categories() const;
    QList<LogEntry> filteredEntries() const;
    QVariantList rows() const;
    // Case-insensitive search of the message, as typed; then the exact category.
    static bool passes(const LogEntry &entry, const QString &searchText, const QString &selectedCategory);

    Q_INVOKABLE void copyAll();
    Q_INVOKABLE void clearLogs();
    Q_INVOKABLE void copyMessage(const QString &entryId);
    Q_INVOKABLE void copyFullEntry(const QString &entryId);
    // "Report Issue": the issue-report window.
    void setReportIssue(std::function<void()> reportIssue) { m_reportIssue = std::move(reportIssue); }
    Q_INVOKABLE void reportIssue();

signals:
    void filterChanged();
    void autoScrollChanged();
    void entriesChanged();
    void rowsChanged();
    // The list should bring this shown entry to its bottom.
    void scrollRequested(const QString &entryId);

private:
    void captureChanged();
    std::optional<LogEntry> entry(const QString &entryId) const;

    DorvLogger &m_logger;
    Pasteboard &m_pasteboard;
    QTimeZone m_zone;
    QString m_searchText;
    QString m_selectedCategory;
    bool m_autoScroll = true;
    // The newest entry seen: a new one, even at the capture's cap, moves the list.
    QUuid m_newestId;
    std::function<void()> m_reportIssue;
};
