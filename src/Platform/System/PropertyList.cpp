/*
 * Turns property lists into QVariant trees and back. parse() looks at the first bytes: a binary
 * list is measured by binaryShape(), which walks its object graph without recursion, is converted
 * to XML by libplist and is then handed to parse() again, so readValue() and readDict() are the
 * one place where values are built. serialize() goes the other way through writeValue(). A failed
 * read comes back as nullopt, with the reason in *error when the caller passed a pointer.
 */
#include "Platform/System/PropertyList.h"

#include <QDateTime>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <limits>
#include <vector>
#include <plist/plist.h>

namespace PropertyList {

namespace {

// Real lists nest a few levels; a file nested deeper than this is refused rather than read by
// a recursion that would run off the stack.
constexpr int kMaxDepth = 256;

// Declared ahead because readDict() and readValue() call each other.
std::optional<QVariant> readValue(QXmlStreamReader &xml, QString *error, int depth);

// Entered with the reader on the <dict> start tag and left on its end tag, where
// readNextStartElement() returns false. A repeated key keeps its last value, since insert()
// replaces. An XML error ends the loop in the same way as the end tag, so a partial map can be
// returned; parse() catches that with hasError().
std::optional<QVariant> readDict(QXmlStreamReader &xml, QString *error, int depth)
{
    QVariantMap map;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key") {
            if (error)
                *error = QStringLiteral("expected <key> in <dict>");
            return std::nullopt;
        }
        const QString key = xml.readElementText();
        if (!xml.readNextStartElement()) {
            if (error)
                *error = QStringLiteral("key without value: ") + key;
            return std::nullopt;
        }
        auto value = readValue(xml, error, depth + 1);
        if (!value)
            return std::nullopt;
        map.insert(key, *value);
    }
    return QVariant(map);
}

// Entered with the reader on the value's start tag. Each successful branch consumes the element up
// to its end tag; otherwise the loop of the enclosing array or dict would take a child for the
// next sibling.
std::optional<QVariant> readValue(QXmlStreamReader &xml, QString *error, int depth)
{
    // The root has depth 0, so 257 nested levels (0 to 256) are read and a value at depth 257 is
    // refused.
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
    // readElementText() raises a reader error when it meets a child element, which parse() then
    // reports.
    if (name == u"string")
        return QVariant(xml.readElementText());
    if (name == u"integer") {
        bool ok = false;
        // Text outside the qint64 range clears ok: 9223372036854775807 is read,
        // 9223372036854775808 is a bad integer.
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
        // Moves to the end tag, which readElementText() does for the other scalar values.
        xml.skipCurrentElement();
        return QVariant(v);
    }
    // By default fromBase64() skips characters outside its alphabet, so line breaks and
    // indentation inside <data> do no harm.
    if (name == u"data")
        return QVariant(QByteArray::fromBase64(xml.readElementText().toLatin1()));
    if (name == u"date") {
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

// Calls itself for nested values. Keys come out in QVariantMap's sorted order, so the output does
// not depend on the order of insertion.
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
        // 17 significant digits are enough to read the same double back; 0.1 is written as
        // 0.10000000000000001.
        xml.writeTextElement("real", QString::number(value.toDouble(), 'g', 17));
        break;
    case QMetaType::QByteArray:
        xml.writeTextElement("data", QString::fromLatin1(value.toByteArray().toBase64()));
        break;
    case QMetaType::QDateTime:
        // Qt::ISODate has no milliseconds, so a fraction of a second is lost in the written form.
        xml.writeTextElement("date", value.toDateTime().toUTC().toString(Qt::ISODate));
        break;
    // Other types are written as their string conversion, so they are read back as strings.
    default:
        xml.writeTextElement("string", value.toString());
        break;
    }
}

} // namespace

namespace {

// A binary list's objects refer to each other by index, so a small file can nest deeper than
// the reader's recursion goes, or share one object so often that reading it expands without
// bound; both are refused before the list is read.
constexpr quint64 kMaxBinaryNodes = 1 << 18;

// Folds the bytes in from the most significant one: 01 02 gives 1 * 256 + 2 = 258. The caller
// makes sure that the bytes lie inside the data and that size is at most 8, as a ninth byte would
// push the first one out.
quint64 bigEndian(const uchar *bytes, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

enum class BinaryShape { fits, malformed, tooDeep, tooLarge };

// Follows the references from the top object. The contents of objects that hold no references are
// not looked at; judging those is left to libplist.
BinaryShape binaryShape(const QByteArray &data)
{
    constexpr qsizetype headerSize = 8;
    constexpr qsizetype trailerSize = 32;
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    const quint64 size = quint64(data.size());
    if (size < headerSize + trailerSize)
        return BinaryShape::malformed;
    const uchar *trailer = bytes + size - trailerSize;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 count = bigEndian(trailer + 8, 8);
    const quint64 top = bigEndian(trailer + 16, 8);
    const quint64 tableOffset = bigEndian(trailer + 24, 8);
    // The order of the tests matters: count <= size keeps the product from overflowing, and the
    // test of tableOffset keeps the last subtraction from wrapping. In a list of 100 bytes with
    // its table at 60, 100 - 32 - 60 = 8 bytes remain, so 8 one-byte offsets fit and 9 are
    // malformed.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > size ||
        top >= count || tableOffset < headerSize || tableOffset > size - trailerSize ||
        count * quint64(offsetSize) > size - trailerSize - tableOffset)
        return BinaryShape::malformed;

    // Where object `index` keeps its references, and how many; none when it holds none.
    struct Refs {
        quint64 start = 0;
        quint64 count = 0;
    };
    // nullopt means a broken object, while Refs with a count of 0 means a sound one that refers to
    // nothing; enter() treats them differently.
    auto refsOf = [&](quint64 index) -> std::optional<Refs> {
        const quint64 offset = bigEndian(bytes + tableOffset + index * quint64(offsetSize), offsetSize);
        if (offset < headerSize || offset >= tableOffset)
            return std::nullopt;
        const uchar marker = bytes[offset];
        const int kind = marker >> 4;
        // Arrays, ordered sets, sets and dictionaries hold references; everything else none.
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD)
            return Refs{};
        quint64 items = marker & 0x0F;
        quint64 position = offset + 1;
        // A low half of 0x0F means that the count follows as an integer object, whose own low half
        // gives its width as a power of two. For the bytes DF 10 14 the width is 1 << 0 = 1 and
        // items is 0x14 = 20, which makes 40 references for a dictionary.
        if (items == 0x0F) {
            if (position >= tableOffset || (bytes[position] >> 4) != 0x1)
                return std::nullopt;
            const int width = 1 << (bytes[position] & 0x0F);
            if (width > 8 || position + 1 + quint64(width) > tableOffset)
                return std::nullopt;
            items = bigEndian(bytes + position + 1, width);
            position += 1 + quint64(width);
        }
        // Bounding items by the file size keeps the two multiplications below from overflowing.
        if (items > size)
            return std::nullopt;
        // A dictionary has a key reference and a value reference for each entry.
        const quint64 refs = kind == 0xD ? items * 2 : items;
        if (refs * quint64(refSize) > tableOffset - position)
            return std::nullopt;
        return Refs{position, refs};
    };

    // Depth first without recursion; each object's height and expanded size are kept once known.
    std::vector<quint8> state(count, 0); // 0 unseen, 1 on the path, 2 done
    // Height counts levels and nodes counts values as if shared objects were written out at each
    // use; an object without references has 1 of both.
    std::vector<quint32> height(count, 0);
    std::vector<quint64> nodes(count, 0);
    struct Frame {
        quint64 index;
        Refs refs;
        quint64 next = 0;
        quint32 height = 1;
        quint64 nodes = 1;
    };
    std::vector<Frame> path;
    // Puts an object on the path. The limit of kMaxDepth + 1 = 257 objects matches the depths 0 to
    // 256 that readValue() accepts.
    auto enter = [&](quint64 index) -> BinaryShape {
        const std::optional<Refs> refs = refsOf(index);
        if (!refs)
            return BinaryShape::malformed;
        if (path.size() >= size_t(kMaxDepth) + 1)
            return BinaryShape::tooDeep;
        state[index] = 1;
        path.push_back({index, *refs});
        return BinaryShape::fits;
    };
    if (const BinaryShape entered = enter(top); entered != BinaryShape::fits)
        return entered;
    while (!path.empty()) {
        Frame &frame = path.back();
        if (frame.next == frame.refs.count) {
            // Copied because pop_back() ends the life of the frame the reference points to.
            const Frame done = frame;
            path.pop_back();
            state[done.index] = 2;
            height[done.index] = done.height;
            nodes[done.index] = done.nodes;
            if (!path.empty()) {
                Frame &parent = path.back();
                parent.height = std::max(parent.height, done.height + 1);
                parent.nodes += done.nodes;
                if (parent.nodes > kMaxBinaryNodes)
                    return BinaryShape::tooLarge;
            }
            continue;
        }
        const quint64 child = bigEndian(bytes + frame.refs.start + frame.next * quint64(refSize), refSize);
        ++frame.next;
        // A child in state 1 is still on the path, so it is its own ancestor; following it would
        // never end.
        if (child >= count || state[child] == 1)
            return BinaryShape::malformed;
        // A shared object is not walked again, but its stored size counts once more. With arrays
        // that each hold the next one twice above a single leaf, 17 levels come to 262143 nodes
        // and fit, while an 18th exceeds the limit of 262144.
        if (state[child] == 2) {
            // The path includes the current frame: 200 objects on it and a child of height 57 make
            // 257 and pass, a height of 58 does not.
            if (path.size() + height[child] > size_t(kMaxDepth) + 1)
                return BinaryShape::tooDeep;
            frame.height = std::max(frame.height, height[child] + 1);
            frame.nodes += nodes[child];
            if (frame.nodes > kMaxBinaryNodes)
                return BinaryShape::tooLarge;
            continue;
        }
        // enter() can reallocate the path, so frame must not be used after this call. Its next was
        // already advanced, so the parent goes on with the following reference once the child is
        // done.
        if (const BinaryShape entered = enter(child); entered != BinaryShape::fits)
            return entered;
    }
    return BinaryShape::fits;
}

} // namespace

// libplist takes a 32-bit length, so longer data is refused instead of being cut by the cast. A
// root or text still null after its call is the sign of failure.
static std::optional<QByteArray> binaryToXml(const QByteArray &data)
{
    if (data.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return std::nullopt;
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    if (!xml)
        return std::nullopt;
    // The text belongs to libplist, so it is copied before it is freed.
    QByteArray result(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return result;
}

// *error is written on failure alone; a success leaves it as it was.
std::optional<QVariant> parse(const QByteArray &data, QString *error)
{
    if (data.startsWith("bplist00")) {
        switch (binaryShape(data)) {
        case BinaryShape::fits:
            break;
        case BinaryShape::malformed:
            if (error)
                *error = QStringLiteral("unreadable binary property list");
            return std::nullopt;
        case BinaryShape::tooDeep:
            if (error)
                *error = QStringLiteral("nested too deeply");
            return std::nullopt;
        case BinaryShape::tooLarge:
            if (error)
                *error = QStringLiteral("too many objects");
            return std::nullopt;
        }
        // libplist reads the binary form; its XML form then goes through the one reader below.
        const std::optional<QByteArray> xml = binaryToXml(data);
        if (!xml) {
            if (error)
                *error = QStringLiteral("unreadable binary property list");
            return std::nullopt;
        }
        // libplist's text is XML and does not start with "bplist00", so this second call takes the
        // XML path below.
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
    // A cut-off or ill-formed document ends the reading loops quietly and can leave a partial
    // value, so the reader's error is checked before the value is handed out.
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
    // A negative indent makes the writer use tabs, here one for each level.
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
