#pragma once

#include "Platform/Cloud/DocumentValue.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <compare>
#include <optional>
#include <utility>

// A moment kept to the microsecond: threads are compared by their stamps alone, and a copy
// written one microsecond later must win.
struct ChatDate {
    qint64 microsecondsSince1970 = 0;

    static ChatDate fromDateTime(const QDateTime &moment);
    static ChatDate fromTimestamp(const DocumentTimestamp &timestamp);
    // Rounded to whole microseconds; none when not finite or out of range.
    static std::optional<ChatDate> fromSecondsSince2001(double seconds);
    static std::optional<ChatDate> fromSecondsSince1970(double seconds);
    // The earliest moment a record can carry: an empty thread stamped with it loses to any copy.
    static ChatDate distantPast();

    QDateTime toDateTime() const;
    DocumentTimestamp toTimestamp() const;
    double secondsSince2001() const;
    double secondsSince1970() const;
    ChatDate addSeconds(qint64 seconds) const { return {microsecondsSince1970 + seconds * 1'000'000}; }

    friend bool operator==(const ChatDate &, const ChatDate &) = default;
    friend auto operator<=>(const ChatDate &, const ChatDate &) = default;
};

// The internet date-time form: a date, a time to whole seconds and a zone ("Z" or ±hh:mm).
// Fractions, missing zones and other forms give none.
std::optional<ChatDate> parseIso8601(const QString &text);
// UTC with whole seconds and the designator Z, as in 2026-03-14T09:26:53Z.
QString formatIso8601(const ChatDate &date);

enum class ChatRole { user, assistant, system };
QString rawValue(ChatRole role);
std::optional<ChatRole> chatRole(const QString &rawValue);

// How dates are written in a JSON form: seconds since 2001 (local preferences), seconds since
// 1970 (the cloud document read as JSON) or ISO 8601 text (the help feed).
enum class ChatDateStyle { secondsSince2001, iso8601 };

struct ChatMessage {
    struct ToolCall {
        QString name;
        QString sessionId;
        QString reason;
        friend bool operator==(const ToolCall &, const ToolCall &) = default;
    };

    QUuid id;
    ChatRole role = ChatRole::user;
    QString text;
    ChatDate timestamp;
    std::optional<ToolCall> toolCall;

    friend bool operator==(const ChatMessage &, const ChatMessage &) = default;

    // Throw DecodingError; `now` fills a missing timestamp.
    static ChatMessage fromJson(const QJsonObject &object, const ChatDate &now);
    static ChatMessage fromDocument(const DocumentMap &map, const ChatDate &now);
    QJsonObject toJson() const;
    DocumentMap toDocument() const;
};

struct ChatThread {
    QList<ChatMessage> messages;
    ChatDate updatedAt;

    friend bool operator==(const ChatThread &, const ChatThread &) = default;

    static ChatThread fromJson(const QJsonObject &object, const ChatDate &now);
    static ChatThread fromDocument(const DocumentFields &fields, const ChatDate &now);
    QJsonObject toJson() const;
    DocumentFields toDocument() const;
};

struct FAQEntry {
    QString id;
    QString question;
    QString answer;
    QString category;
    qint64 order = 0;
    ChatDate updatedAt;

    friend bool operator==(const FAQEntry &, const FAQEntry &) = default;

    static FAQEntry fromJson(const QJsonObject &object, const ChatDate &now, ChatDateStyle dates);
    QJsonObject toJson(ChatDateStyle dates) const;
    // One bad entry fails the whole list; throws DecodingError.
    static QList<FAQEntry> listFromJson(const QByteArray &bytes, const ChatDate &now, ChatDateStyle dates);
    static QByteArray listToJson(const QList<FAQEntry> &entries, ChatDateStyle dates);
};

using FAQSection = std::pair<QString, QList<FAQEntry>>;
// Grouped by exact category, each group by `order` (stable), groups by code-point order.
QList<FAQSection> faqSections(const QList<FAQEntry> &entries);
// The sections' entries one after another.
QList<FAQEntry> faqSectionOrder(const QList<FAQEntry> &entries);

// Grapheme clusters, as a reader counts characters.
int graphemeCount(const QString &text);
// The first `count` grapheme clusters.
QString graphemePrefix(const QString &text, int count);
