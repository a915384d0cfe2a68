/*
 * Converts between property lists and QVariant trees. parse() sends binary input through libplist
 * to obtain XML, so both forms end up in the same recursive reader, which pulls elements from one
 * shared QXmlStreamReader. Each reading step must leave that stream at the end tag of its own
 * element, or the enclosing loop loses its place. Failure is an empty optional, with a message if
 * the caller passed an error pointer. serialize() walks the tree the other way and writes XML
 * only.
 */
#include "Platform/PropertyList.h"

#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <limits>
#include <plist/plist.h>

namespace PropertyList {

namespace {

// Real lists nest a few levels; a file nested deeper than this is refused rather than read by
// a recursion that would run off the stack.
constexpr int kMaxDepth = 256;

// Declared early because readDict and readValue call each other.
std::optional<QVariant> readValue(QXmlStreamReader &xml, QString *error, int depth);

std::optional<QVariant> readDict(QXmlStreamReader &xml, QString *error, int depth)
{
    QVariantMap map;
    // The loop ends at </dict> but also on malformed XML, which would leave a partial map; parse()
    // catches that case through hasError().
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key") {
            if (error)
                *error = QStringLiteral("expected <key> in <dict>");
            return std::nullopt;
        }
        const QString key = xml.readElementText();
        // No further start element means that </dict> followed the key directly.
        if (!xml.readNextStartElement()) {
            if (error)
                *error = QStringLiteral("key without value: ") + key;
            return std::nullopt;
        }
        auto value = readValue(xml, error, depth + 1);
        if (!value)
            return std::nullopt;
        // A repeated key replaces the earlier value, so the last one wins.
        map.insert(key, *value);
    }
    return QVariant(map);
}

std::optional<QVariant> readValue(QXmlStreamReader &xml, QString *error, int depth)
{
    // The root has depth 0 and each dict or array adds one for its children, so depth 256 is still
    // read and 257 is refused.
    if (depth > kMaxDepth) {
        if (error)
            *error = QStringLiteral("nested too deeply");
        return std::nullopt;
    }
    const auto name = xml.name();
    if (name == u"dict")
        return readDict(xml, error, depth);
    if (name == u"array") {
        QVariantList list;
        while (xml.readNextStartElement()) {
            auto value = readValue(xml, error, depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
        }
        return QVariant(list);
    }
    if (name == u"string")
        return QVariant(xml.readElementText());
    if (name == u"integer") {
        bool ok = false;
        // Decimal text within the qint64 range only: 9223372036854775808 is one too large and
        // fails as a bad integer.
        const qint64 v = xml.readElementText().trimmed().toLongLong(&ok);
        if (!ok) {
            if (error)
                *error = QStringLiteral("bad <integer>");
            return std::nullopt;
        }
        return QVariant(v);
    }
    if (name == u"real") {
        bool ok = false;
        const double v = xml.readElementText().trimmed().toDouble(&ok);
        if (!ok) {
            if (error)
                *error = QStringLiteral("bad <real>");
            return std::nullopt;
        }
        return QVariant(v);
    }
    if (name == u"true" || name == u"false") {
        const bool v = name == u"true";
        // Moves past the closing tag. Otherwise the caller's next readNextStartElement() would
        // meet </true> and take it for the end of the container.
        xml.skipCurrentElement();
        return QVariant(v);
    }
    // fromBase64 skips characters outside the alphabet by default, so the line breaks and
    // indentation usual in <data> need no stripping.
    if (name == u"data")
        return QVariant(QByteArray::fromBase64(xml.readElementText().toLatin1()));
    if (name == u"date") {
        // An offset in the text is honoured before the conversion to UTC:
        // 2024-01-02T03:04:05+02:00 becomes 01:04:05 UTC.
        QDateTime d = QDateTime::fromString(xml.readElementText().trimmed(), Qt::ISODate);
        if (!d.isValid()) {
            if (error)
                *error = QStringLiteral("bad <date>");
            return std::nullopt;
        }
        return QVariant(d.toUTC());
    }
    if (error)
        *error = QStringLiteral("unknown element <%1>").arg(name.toString());
    return std::nullopt;
}

// The stored type of the variant picks the element, so the number 1 and the string "1" are written
// differently. Map entries come out sorted by key, because QVariantMap is ordered.
void writeValue(QXmlStreamWriter &xml, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        xml.writeStartElement("dict");
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            xml.writeTextElement("key", it.key());
            writeValue(xml, it.value());
        }
        xml.writeEndElement();
        break;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        xml.writeStartElement("array");
        for (const QVariant &item : value.toList())
            writeValue(xml, item);
        xml.writeEndElement();
        break;
    }
    case QMetaType::Bool:
        xml.writeEmptyElement(value.toBool() ? "true" : "false");
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        xml.writeTextElement("integer", QString::number(value.toLongLong()));
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        // 17 significant digits are enough to read back the identical double; 0.1 is written as
        // 0.10000000000000001.
        xml.writeTextElement("real", QString::number(value.toDouble(), 'g', 17));
        break;
    case QMetaType::QByteArray:
        xml.writeTextElement("data", QString::fromLatin1(value.toByteArray().toBase64()));
        break;
    case QMetaType::QDateTime:
        // Converted to UTC first so that the text ends in Z; this format drops milliseconds.
        xml.writeTextElement("date", value.toDateTime().toUTC().toString(Qt::ISODate));
        break;
    default:
        // Types without a case above become strings, and an invalid variant becomes an empty
        // <string>.
        xml.writeTextElement("string", value.toString());
        break;
    }
}

} // namespace

static std::optional<QByteArray> binaryToXml(const QByteArray &data)
{
    // libplist takes a 32-bit length, and the cast below would silently cut a larger size.
    if (data.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return std::nullopt;
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    // The XML is separate from the tree, so the tree is released here, before the check, for both
    // outcomes.
    plist_free(root);
    if (!xml)
        return std::nullopt;
    // Copies the text, because the buffer belongs to libplist and is freed next.
    QByteArray result(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return result;
}

std::optional<QVariant> parse(const QByteArray &data, QString *error)
{
    if (data.startsWith("bplist00")) {
        // libplist reads the binary form; its XML form then goes through the one reader below.
        const std::optional<QByteArray> xml = binaryToXml(data);
        if (!xml) {
            if (error)
                *error = QStringLiteral("unreadable binary property list");
            return std::nullopt;
        }
        // Recurses once only: the converted text is XML and no longer starts with the binary
        // marker.
        return parse(*xml, error);
    }
    QXmlStreamReader xml(data);
    if (!xml.readNextStartElement() || xml.name() != u"plist") {
        if (error)
            *error = QStringLiteral("not a property list");
        return std::nullopt;
    }
    if (!xml.readNextStartElement()) {
        if (error)
            *error = QStringLiteral("empty property list");
        return std::nullopt;
    }
    auto value = readValue(xml, error, 0);
    // A value can come back although the stream broke off inside a container, so it counts only
    // when the reader reports no error.
    if (value && xml.hasError()) {
        if (error)
            *error = xml.errorString();
        return std::nullopt;
    }
    return value;
}

QByteArray serialize(const QVariant &root)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    // A negative indent means tabs, here one for each level.
    xml.setAutoFormattingIndent(-1);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement("plist");
    xml.writeAttribute("version", "1.0");
    writeValue(xml, root);
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

} // namespace PropertyList
