#pragma once

#include "Platform/Cloud/DocumentValue.h"

#include <QByteArray>
#include <QByteArrayView>
#include <map>
#include <optional>

// The stored form of a document: its fields as compact JSON with every value tagged by its
// kind, so that integers, doubles and timestamps stay apart:
//   {"count":{"int":"5"},"at":{"timestamp":{"nanos":0,"seconds":"1700000000"}},
//    "names":{"list":[{"text":"a"}]},"ratio":{"double":0.5},"gone":{"null":true}}
// Integers and seconds are decimal texts (64 bits exactly); a non-finite double is the text
// "NaN", "Infinity" or "-Infinity".
namespace TaggedDocumentJson {

QByteArray encode(const DocumentFields &fields);

// What one document's last encoding wrote for each top-level list and map. Lists and maps are
// immutable and shared, so while a field holds the very same one its text is taken as it was.
class EncodedFields {
public:
    void clear() { m_fragments.clear(); }

private:
    friend QByteArray encode(const DocumentFields &fields, EncodedFields &previous);
    std::map<QString, std::pair<DocumentValue, QByteArray>> m_fragments;
};

// The same bytes as `encode`, re-encoding only the lists and maps that are not those of the
// previous encoding; `previous` then holds this one's.
QByteArray encode(const DocumentFields &fields, EncodedFields &previous);
// The reference writing, through Qt's JSON writer: `encode` gives the same bytes.
QByteArray encodeWithQt(const DocumentFields &fields);

// None when the bytes are not a stored document. Reads the compact form directly; anything
// beyond it (spacing aside) goes through `decodeWithQt`, which decides.
std::optional<DocumentFields> decode(QByteArrayView json);

// The reference reading, through Qt's JSON parser.
std::optional<DocumentFields> decodeWithQt(QByteArrayView json);

} // namespace TaggedDocumentJson
