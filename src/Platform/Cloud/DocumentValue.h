#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <array>
#include <boost/container/flat_map.hpp>
#include <concepts>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class DocumentValue;

// A list value and a map value of the document database. A document's top-level fields are a
// map too. A map keeps its members sorted in one block, so a record is read in one walk of
// contiguous memory; as in any vector, an insert or erase moves the members after it (no
// reference or iterator into a map is kept across one).
using DocumentList = std::vector<DocumentValue>;
using DocumentMap = boost::container::flat_map<QString, DocumentValue>;
using DocumentFields = DocumentMap;

// A moment as the database stores it: whole seconds since 1970 (UTC) and nanoseconds within
// the second (0 ... 999,999,999).
struct DocumentTimestamp {
    qint64 seconds = 0;
    qint32 nanoseconds = 0;

    static DocumentTimestamp fromDateTime(const QDateTime &moment);
    static DocumentTimestamp fromSecondsSince1970(double seconds);
    // Millisecond precision: finer parts are dropped.
    QDateTime toDateTime() const;
    double secondsSince1970() const;

    friend bool operator==(const DocumentTimestamp &, const DocumentTimestamp &) = default;
    friend auto operator<=>(const DocumentTimestamp &, const DocumentTimestamp &) = default;
};

// One value of a document: null, Boolean, 64-bit integer, double, text, timestamp, list or map.
// Integers and doubles are distinct kinds and stay distinct through storage; `toDouble` reads
// either as a number. Lists and maps are immutable once built and cheap to copy.
//
// `serverTimestamp()` is a placeholder for writes only: the database replaces it with the time
// of the commit, wherever it stands in the written fields.
class DocumentValue {
public:
    enum class Kind { Null, Boolean, Integer, Double, Text, Timestamp, List, Map, ServerTimestamp };

    DocumentValue() = default;
    DocumentValue(std::nullptr_t) {}
    DocumentValue(bool value) : m_value(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) DocumentValue(T value) : m_value(qint64(value)) {}
    DocumentValue(double value) : m_value(value) {}
    DocumentValue(const QString &value) : m_value(value) {}
    DocumentValue(const char *value) : m_value(QString::fromUtf8(value)) {}
    DocumentValue(DocumentTimestamp value) : m_value(value) {}
    DocumentValue(DocumentList value);
    DocumentValue(DocumentMap value);

    static DocumentValue serverTimestamp();

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const { return kind() == Kind::Integer || kind() == Kind::Double; }

    // Each gives no value when the value is of another kind; `toDouble` accepts both number
    // kinds.
    std::optional<bool> toBool() const;
    std::optional<qint64> toInteger() const;
    std::optional<double> toDouble() const;
    std::optional<QString> toText() const;
    std::optional<DocumentTimestamp> toTimestamp() const;
    // Null when the value is not a list / not a map.
    const DocumentList *list() const;
    const DocumentMap *map() const;
    // The list of a value that is its only holder, to be filled anew in place (no copy of the
    // value sees the change, as none is left); null for any other value.
    DocumentList *soleList();

    // JSON form for record decoding: integers stay integers, timestamps become seconds since
    // 1970 as a double, a non-finite double and the server-time placeholder become null.
    QJsonValue toJson() const;
    // A JSON number written without a fraction or exponent reads as an integer.
    static DocumentValue fromJson(const QJsonValue &json);
    static QJsonObject toJson(const DocumentMap &map);
    static DocumentMap fromJson(const QJsonObject &object);

    friend bool operator==(const DocumentValue &a, const DocumentValue &b);
    // Used when a map sorts its members.
    friend void swap(DocumentValue &a, DocumentValue &b) noexcept { a.m_value.swap(b.m_value); }

private:
    struct ServerTime {
        friend bool operator==(ServerTime, ServerTime) { return true; }
    };
    std::variant<std::monostate, bool, qint64, double, QString, DocumentTimestamp, std::shared_ptr<const DocumentList>,
                 std::shared_ptr<const DocumentMap>, ServerTime>
        m_value;
};

// The member names and short texts (enumeration values) of one decoded document: the same
// dozen names stand in every record of its lists, so a decoder takes each from here and equal
// texts share one block, rather than each holding a heap block of its own. Texts that meet in
// the same slot simply replace each other there; any text comes back equal to the one given.
class SharedDocumentTexts {
public:
    QString shared(QString &&text);

private:
    static constexpr qsizetype kLongest = 32;
    static constexpr size_t kSlots = 64;
    std::array<QString, kSlots> m_slots;
};

// Readable form for test failure messages.
void PrintTo(const DocumentValue &value, std::ostream *os);
QString describe(const DocumentValue &value);
