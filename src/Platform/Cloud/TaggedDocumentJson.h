#pragma once

#include "Platform/Cloud/DocumentValue.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// The stored form of a document: its fields as compact JSON with every value tagged by its
// kind, so that integers, doubles and timestamps stay apart:
//   {"count":{"int":"5"},"at":{"timestamp":{"nanos":0,"seconds":"1700000000"}},
//    "names":{"list":[{"text":"a"}]},"ratio":{"double":0.5},"gone":{"null":true}}
// Integers and seconds are decimal texts (64 bits exactly); a non-finite double is the text
// "NaN", "Infinity" or "-Infinity".
namespace TaggedDocumentJson {

QByteArray encode(const DocumentFields &fields);

// None when the bytes are not a stored document. Reads the compact form directly; anything
// beyond it (spacing aside) goes through `decodeWithQt`, which decides.
std::optional<DocumentFields> decode(QByteArrayView json);

// The reference reading, through Qt's JSON parser.
std::optional<DocumentFields> decodeWithQt(QByteArrayView json);

} // namespace TaggedDocumentJson
