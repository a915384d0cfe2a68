/*
 * Feeds raw bytes to the program's decoders and checks what must hold for whatever they accept.
 * The usual path is to decode, return quietly if the input is refused, then encode, decode again
 * and compare; a difference goes to fuzzCheck, which aborts. Some targets check a property of the
 * result instead, such as its length or its characters, and some calls are made only to see that
 * they finish. The table at the end ties each function to the name under which the replay test
 * finds it. The targets that need a file keep one temporary folder for the whole process, so their
 * runs must follow one another and not overlap.
 */
#include "FuzzTargets.h"

#include "CameraExtension/SharedFrameReader.h"
#include "Core/Managers/Enforcement/DomainNames.h"
#include "Core/Managers/Enforcement/WebsiteDorver.h"
#include "Core/Models/DorvCameraSettings.h"
#include "Core/Models/DorvColorSchedule.h"
#include "Core/Models/DorvInputSettings.h"
#include "Core/Models/DorvScreenCustomization.h"
#include "Core/Models/DorvScreenSettings.h"
#include "Core/Models/DorvSharingSettings.h"
#include "Core/Models/JsonCoding.h"
#include "Core/Models/MacDorvingSession.h"
#include "Core/Models/ScheduledSession.h"
#include "Core/Models/SessionRecords.h"
#include "Core/Models/UserModel.h"
#include "Core/Services/DorvLogger.h"
#include "Core/Services/MacAppleSignIn.h"
#include "Platform/Cloud/DocumentValue.h"
#include "Platform/Cloud/SqliteDocumentDatabase.h"
#include "Platform/Desktop/DesktopEntries.h"
#include "Platform/Media/SharedSurface.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/System/PropertyList.h"
#include "Platform/System/SystemInfo.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Calls abort() rather than using assert(), so the check also works in builds with NDEBUG. The
// message is written first, as nothing after the abort runs.
void fuzzCheck(bool condition, const char *target, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz target %s: %s\n", target, what);
    std::abort();
}

namespace {

// Makes an owned copy that ends in a null byte, which the fuzzer's buffer does not promise.
QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// One record type through its decoder; whatever decodes must encode and decode again.
template <typename T> void decodeRecord(const QJsonObject &object, const char *target)
{
    // Declared outside the try block so that the value outlives it; it is filled whenever the code
    // below is reached.
    std::optional<T> decoded;
    // A DecodingError is the proper answer to bad input and ends the check. Other exception types
    // are not caught here, so they count as failures.
    try {
        decoded = T::fromJson(object);
    } catch (const DecodingError &) {
        return;
    }
    QJsonObject encoded;
    try {
        encoded = decoded->toJson();
    } catch (const EncodingError &) {
        fuzzCheck(false, target, "a decoded record does not encode");
    }
    try {
        const T again = T::fromJson(encoded);
        // Chosen at compile time for each record type. Types with a comparison operator are
        // compared as values; the others are encoded a second time and the two JSON objects are
        // compared.
        if constexpr (std::equality_comparable<T>)
            fuzzCheck(again == *decoded, target, "a record changes through encoding and decoding");
        else
            fuzzCheck(again.toJson() == encoded, target, "a record changes through encoding and decoding");
    } catch (const DecodingError &) {
        fuzzCheck(false, target, "an encoded record does not decode");
    }
}

// Compares only the number of records, counted after the first decoding and not in the JSON array.
// If 3 records were decoded, 3 must come back; the contents of single records are left to
// decodeRecord.
template <typename T> void decodeRecordList(const QJsonArray &array, const char *target)
{
    QList<T> list;
    try {
        list = Json::decodeList<T>(array);
    } catch (const DecodingError &) {
        return;
    }
    try {
        fuzzCheck(Json::decodeList<T>(Json::encodeList(list)).size() == list.size(), target,
                  "a record list changes length through encoding and decoding");
    } catch (const std::runtime_error &) {
        fuzzCheck(false, target, "a decoded record list does not encode and decode");
    }
}

// The records' JSON decoders: the same bytes through every record kind, as an object and as a
// list, as they come from the other device's document or the stored preferences.
void records(const uint8_t *data, size_t size)
{
    // Malformed JSON gives a null document, which is neither object nor array, so such input ends
    // without reaching a record decoder.
    const QJsonDocument document = QJsonDocument::fromJson(bytes(data, size));
    if (document.isObject()) {
        // The calls do not depend on each other: a kind that refuses the object returns, and the
        // next kind still gets it.
        const QJsonObject object = document.object();
        decodeRecord<ScheduledSession>(object, "records");
        decodeRecord<DorvingSession>(object, "records");
        decodeRecord<DorvedApp>(object, "records");
        decodeRecord<DorvedWebsite>(object, "records");
        decodeRecord<MacDorvingSession>(object, "records");
        decodeRecord<DorvSharingSettings>(object, "records");
        decodeRecord<MaskedApp>(object, "records");
        decodeRecord<MaskedWebsite>(object, "records");
        decodeRecord<DorvScreenSettings>(object, "records");
        decodeRecord<SmartPauseSettings>(object, "records");
        decodeRecord<DorvScreenCustomization>(object, "records");
        decodeRecord<DorvColorSchedule>(object, "records");
        decodeRecord<DorvInputSettings>(object, "records");
        decodeRecord<DorvCameraSettings>(object, "records");
        decodeRecord<UserModel>(object, "records");
    } else if (document.isArray()) {
        const QJsonArray array = document.array();
        decodeRecordList<ScheduledSession>(array, "records");
        decodeRecordList<DorvingSession>(array, "records");
        decodeRecordList<MacDorvingSession>(array, "records");
        decodeRecordList<DorvedApp>(array, "records");
        decodeRecordList<DorvedWebsite>(array, "records");
    }
}

// The stored document (the embedded database's row) and `DocumentValue`'s JSON form.
void documentValue(const uint8_t *data, size_t size)
{
    // The same bytes are tried twice, first as a stored document and then as plain JSON. Being
    // refused by the first reader does not keep them from the second.
    const QByteArray input = bytes(data, size);
    if (const auto fields = SqliteDocumentDatabase::decodeFields(input)) {
        const QByteArray encoded = SqliteDocumentDatabase::encodeFields(*fields);
        const auto again = SqliteDocumentDatabase::decodeFields(encoded);
        fuzzCheck(again.has_value(), "document_value", "an encoded stored document does not decode");
        // Compared in their stored form, where a NaN equals itself.
        fuzzCheck(SqliteDocumentDatabase::encodeFields(*again) == encoded, "document_value",
                  "a stored document changes through encoding");
        // The results are dropped; the calls are there to run both conversions on every value that
        // was decoded.
        for (const auto &[key, value] : *fields) {
            (void)value.toJson();
            (void)describe(value);
        }
    }
    const QJsonDocument document = QJsonDocument::fromJson(input);
    if (document.isObject()) {
        // The comparison starts from the map and not from the input, so whatever the first reading
        // leaves out or adjusts does not count as a change.
        const DocumentMap map = DocumentValue::fromJson(document.object());
        const QJsonObject json = DocumentValue::toJson(map);
        fuzzCheck(DocumentValue::fromJson(json) == map, "document_value",
                  "a document value changes through its JSON form");
    }
}

void propertyList(const uint8_t *data, size_t size)
{
    const auto value = PropertyList::parse(bytes(data, size));
    if (!value)
        return;
    // Only the ability to parse the serialized text is checked; the two values are not compared.
    const auto again = PropertyList::parse(PropertyList::serialize(*value));
    fuzzCheck(again.has_value(), "property_list", "a serialized property list does not parse");
}

// The preferences file: one JSON object of kind-tagged values.
void preferencesFile(const uint8_t *data, size_t size)
{
    // Made at the first run and removed when the process ends. Each run overwrites the same file,
    // which spares making a folder for each input.
    static QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("preferences.json"));
    {
        // The inner block closes the file, and so flushes it, before FilePreferences opens the
        // same path. A short write aborts, since the target would otherwise test other bytes than
        // it was given.
        QFile file(path);
        fuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes(data, size)) == qint64(size),
                  "preferences_file", "the input file cannot be written");
    }
    // The keys are read by a separate parse. If the input is not a JSON object there are none, but
    // FilePreferences still has to load the file.
    const QStringList keys = QJsonDocument::fromJson(bytes(data, size)).object().keys();
    FilePreferences preferences(path);
    // Asks for each key as every type, whatever kind the file gives it, so mismatched readings are
    // run too.
    for (const QString &key : keys) {
        (void)preferences.data(key);
        (void)preferences.string(key);
        (void)preferences.stringList(key);
        (void)preferences.doubleValue(key);
        (void)preferences.boolValue(key);
    }
    // If the file could not be written back, there is nothing to compare.
    if (!preferences.synchronize())
        return;
    // A second instance has to load its values from the file, so the comparison covers the disk
    // format and not just what the first instance holds in memory.
    FilePreferences reread(path);
    for (const QString &key : keys)
        fuzzCheck(reread.value(key) == preferences.value(key), "preferences_file",
                  "a stored value changes through writing and reading");
}

// Website entries, as typed or as they come in another device's schedule.
void domainNames(const uint8_t *data, size_t size)
{
    // Invalid UTF-8 becomes replacement characters instead of an error, so every input gives some
    // text to normalize.
    const QString text = QString::fromUtf8(bytes(data, size));
    const auto normalized = DomainNames::normalized(text);
    if (normalized) {
        // A normalized name must be its own normal form; otherwise the same site could be held
        // under two spellings.
        fuzzCheck(DomainNames::normalized(*normalized) == normalized, "domain_names", "normalizing twice differs");
        // 253 characters is the longest a DNS name can be when written out. The loop below allows
        // only lower-case ASCII, so neither "A" nor "ü" may come through normalization.
        fuzzCheck(normalized->size() <= 253 && !normalized->isEmpty(), "domain_names", "a normalized name's length");
        for (const QChar c : *normalized)
            fuzzCheck((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.', "domain_names",
                      "a normalized name holds a character outside letters, digits, hyphens and dots");
    }
    const QString quoted = DomainNames::quotedForLog(text);
    // Checked for entries that were refused as well, since the quoted text is made from the raw
    // input. A line break in it would make one log entry look like two.
    for (const QChar c : quoted)
        fuzzCheck(c != u'\n' && c != u'\r', "domain_names", "a quoted entry holds a line break");
    (void)DomainNames::normalizedList(text.split(QLatin1Char('\n')));
}

// The hosts file as it is on disk, before the program's section is replaced.
void hostsSection(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(bytes(data, size));
    const QString stripped = WebsiteDorver::stripDorvSection(text);
    // Stripping may only take text away or leave it alone. The second pass is held to the same
    // bound, not to giving identical text.
    fuzzCheck(stripped.size() <= text.size(), "hosts_section", "stripping the section made the text longer");
    fuzzCheck(WebsiteDorver::stripDorvSection(stripped).size() <= stripped.size(), "hosts_section",
              "stripping again made the text longer");
}

// Desktop entries of installed applications, and their Exec lines.
void desktopEntry(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    // The whole input first goes in as one Exec value, so the Exec parser sees it even when it
    // lacks the group header that a desktop file needs.
    const QByteArray input = bytes(data, size);
    (void)DesktopEntry::parseExec(DesktopEntry::unescapeValue(QString::fromUtf8(input)));
    const QString path = QDir(folder.path()).filePath(QStringLiteral("fuzz.desktop"));
    {
        // Closed at the end of the block, so the bytes are on disk before DesktopEntry::read opens
        // the path.
        QFile file(path);
        fuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(input) == qint64(size),
                  "desktop_entry", "the input file cannot be written");
    }
    if (const auto entry = DesktopEntry::read(path, QStringLiteral("fuzz.desktop")))
        (void)entry->isVisibleApplication();
}

// The sign-in page's callback address, and the child programs' standard output.
void callbackAndOutput(const uint8_t *data, size_t size)
{
    const QByteArray input = bytes(data, size);
    const QString text = QString::fromUtf8(input);
    (void)MacAppleSignIn::parseFragment(text);
    (void)MacAppleSignIn::readCallback(QUrl(text), QStringLiteral("expected-state"));
    (void)SystemInfo::decodeModel(input);
    // The captured output arrives in chunks cut anywhere: cut it at every seventh byte.
    Utf8ChunkDecoder decoder;
    // The decoder and the splitter are made once, outside the loop, so what they hold passes from
    // chunk to chunk. A three-byte character starting at offset 6 is cut after its first byte, and
    // 16 bytes arrive as 7, 7 and 2.
    LogLineSplitter lines;
    for (qsizetype at = 0; at < input.size(); at += 7)
        (void)DorvLogger::entryTexts(decoder, lines, input.mid(at, 7));
}

// A shared surface's header as another process wrote it: a surface taken for reading must
// never lead the copy outside the mapping.
void sharedSurfaceHeader(const uint8_t *data, size_t size)
{
    // Input shorter than a header is dropped before anything reads header fields from it.
    if (size < size_t(SharedSurface::kHeaderSize))
        return;
    // The mapping is page-aligned; a copy keeps the header's words aligned here too.
    std::vector<uint64_t> words((size + 7) / 8);
    // The word count is rounded up, so 65 bytes take 9 words. The checks below still get the true
    // byte count, so the padding is not taken for part of the mapping.
    std::memcpy(words.data(), data, size);
    auto *mapping = reinterpret_cast<uchar *>(words.data());
    if (!SharedSurface::headerMatches(mapping, qint64(size)))
        return;
    // The surface works on the memory of the vector above, which is declared first and therefore
    // destroyed after it.
    SharedSurface surface(1, mapping, false, {});
    fuzzCheck(surface.width() > 0 && surface.height() > 0, "shared_surface_header", "an empty surface matches");
    // The bytes of all rows together: 10 rows of 256 bytes make 2560, which must fit in what the
    // header leaves of the mapping.
    const qint64 rows = surface.bytesPerRow() * surface.height();
    fuzzCheck(rows <= qint64(size) - SharedSurface::kHeaderSize, "shared_surface_header",
              "the rows reach beyond the mapping");
    // Being volatile keeps the compiler from dropping the reads below, whose sum nobody uses; the
    // sanitizer has to see them happen.
    volatile unsigned sum = 0;
    const uchar *base = surface.constBaseAddress();
    // Samples every 61st byte to stay quick. The last byte is read separately because the steps
    // can miss it: with 100 bytes they touch 0 and 61, and then 99 is read.
    for (qint64 i = 0; i < rows; i += 61)
        sum = sum + base[i];
    if (rows > 0)
        sum = sum + base[rows - 1];
}

// A name here is also the name of the target's corpus folder and the end of its test's name. A new
// row therefore needs a folder with at least one seed, or the replay test fails.
const FuzzTarget kTargets[] = {
    {"records", records},
    {"document_value", documentValue},
    {"property_list", propertyList},
    {"preferences_file", preferencesFile},
    {"domain_names", domainNames},
    {"hosts_section", hostsSection},
    {"desktop_entry", desktopEntry},
    {"callback_and_output", callbackAndOutput},
    {"shared_surface_header", sharedSurfaceHeader},
};

} // namespace

// The span refers to a constant table that lives as long as the program, so callers may keep it
// and the pointers inside it.
std::span<const FuzzTarget> fuzzTargets()
{
    return kTargets;
}

// Needs an exact match and gives a null pointer for an unknown name. The name itself must not be
// null, as strcmp reads it.
const FuzzTarget *findFuzzTarget(const char *name)
{
    for (const FuzzTarget &target : kTargets)
        if (std::strcmp(target.name, name) == 0)
            return &target;
    return nullptr;
}
