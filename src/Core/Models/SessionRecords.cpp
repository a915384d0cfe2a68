/*
 * Converts app, website and session records between C++ values, JSON and document maps, and
 * compares two records field by field. Each record has one decoding template and one encoding
 * template; the short member functions at the end pick the reader or the output to run them with,
 * so keys and fallbacks are the same for each form. A decoder and its encoder must be kept in step
 * by hand. The read order also matters inside a session, since its trigger fallback looks at the
 * schedule id read earlier.
 */
#include "Core/Models/SessionRecords.h"

#include <bit>
#include <cmath>

// encodeSession stores these texts under triggerType, so changing one changes the stored format.
// The switch has no default, which lets the compiler warn when a new enumerator lacks a case; a
// value outside the enumerators would reach Q_UNREACHABLE, which is undefined behaviour.
QString rawValue(TriggerType value)
{
    switch (value) {
    case TriggerType::manual:
        return QStringLiteral("Manual");
    case TriggerType::time:
        return QStringLiteral("Time");
    case TriggerType::scrolling:
        return QStringLiteral("Scrolling");
    case TriggerType::limit:
        return QStringLiteral("Limit");
    }
    Q_UNREACHABLE();
    return {};
}

template <> const QList<TriggerType> &allCases<TriggerType>()
{
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid. The list is not derived from the enum: a new trigger has to be added here by
    // hand.
    static const QList<TriggerType> cases{TriggerType::manual, TriggerType::time, TriggerType::scrolling,
                                          TriggerType::limit};
    return cases;
}

namespace {

using Key = QLatin1StringView;

// The decoders read their keys in ascending order, so a document map is read in one walk.
template <typename Reader> DorvedApp decodeApp(const Reader &r)
{
    // No DecodingError is caught here, so a failed read passes to the caller and no half-filled
    // app is returned.
    DorvedApp app;
    app.bundleIdentifier = r.string(QStringLiteral("bundleIdentifier"));
    app.icon = r.string(QStringLiteral("icon"));
    app.id = r.uuid(QStringLiteral("id"));
    app.isDorved = r.boolean(QStringLiteral("isDorved"));
    app.name = r.string(QStringLiteral("name"));
    app.token = r.optionalString(QStringLiteral("token"));
    return app;
}

// Members in ascending key order, as the direct writer needs them.
template <typename Out> void encodeApp(const DorvedApp &app, Out &o)
{
    o.string(Key("bundleIdentifier"), app.bundleIdentifier);
    o.string(Key("icon"), app.icon);
    o.uuid(Key("id"), app.id);
    o.boolean(Key("isDorved"), app.isDorved);
    o.string(Key("name"), app.name);
    // Tests whether a token is present, not its text: an empty string is still written, while an
    // unset token leaves the key out.
    if (app.token)
        o.string(Key("token"), *app.token);
}

template <typename Reader> DorvedWebsite decodeWebsite(const Reader &r)
{
    DorvedWebsite website;
    website.id = r.uuid(QStringLiteral("id"));
    website.isDorved = r.boolean(QStringLiteral("isDorved"));
    website.url = r.string(QStringLiteral("url"));
    return website;
}

template <typename Out> void encodeWebsite(const DorvedWebsite &website, Out &o)
{
    o.uuid(Key("id"), website.id);
    o.boolean(Key("isDorved"), website.isDorved);
    o.string(Key("url"), website.url);
}

template <typename Reader> DorvingSession decodeSession(const Reader &r)
{
    DorvingSession s;
    s.appTokensBase64 = r.optionalString(QStringLiteral("appTokensBase64"));
    s.categoryTokensBase64 = r.optionalString(QStringLiteral("categoryTokensBase64"));
    s.duration = r.number(QStringLiteral("duration"));
    s.id = r.uuid(QStringLiteral("id"));
    s.isActive = r.boolean(QStringLiteral("isActive"));
    s.name = r.string(QStringLiteral("name"));
    s.originalStartTime = r.optionalDate(QStringLiteral("originalStartTime"));
    // A malformed schedule id fails the record here, before the trigger is read.
    s.scheduledSessionId = r.optionalUuid(QStringLiteral("scheduledSessionId"));
    s.startTime = r.optionalDate(QStringLiteral("startTime"));
    // A DecodingError on this key does not fail the record; it falls back to true, the member's
    // own default.
    try {
        s.syncedToBackend = r.boolean(QStringLiteral("syncedToBackend"));
    } catch (const DecodingError &) {
        s.syncedToBackend = true;
    }
    // Older records carry no trigger: one started from a schedule counts as time-triggered.
    try {
        s.triggerType = r.template enumeration<TriggerType>(QStringLiteral("triggerType"));
    } catch (const DecodingError &) {
        // A DecodingError of whatever cause ends here, not just a missing key. encodeSession
        // writes the trigger unconditionally, so the fallback becomes stored: a record with a
        // schedule id and no trigger is written back with "Time".
        s.triggerType = s.scheduledSessionId ? TriggerType::time : TriggerType::manual;
    }
    s.webTokensBase64 = r.optionalString(QStringLiteral("webTokensBase64"));
    return s;
}

// Unset optional members are skipped, not written as null. Each key sits in its sorted place, for
// example scheduledSessionId before startTime before syncedToBackend, so a new one belongs between
// its neighbours, not at the end.
template <typename Out> void encodeSession(const DorvingSession &s, Out &o)
{
    if (s.appTokensBase64)
        o.string(Key("appTokensBase64"), *s.appTokensBase64);
    if (s.categoryTokensBase64)
        o.string(Key("categoryTokensBase64"), *s.categoryTokensBase64);
    o.number(Key("duration"), s.duration);
    o.uuid(Key("id"), s.id);
    o.boolean(Key("isActive"), s.isActive);
    o.string(Key("name"), s.name);
    if (s.originalStartTime)
        o.date(Key("originalStartTime"), *s.originalStartTime);
    if (s.scheduledSessionId)
        o.uuid(Key("scheduledSessionId"), *s.scheduledSessionId);
    if (s.startTime)
        o.date(Key("startTime"), *s.startTime);
    o.boolean(Key("syncedToBackend"), s.syncedToBackend);
    o.string(Key("triggerType"), rawValue(s.triggerType));
    if (s.webTokensBase64)
        o.string(Key("webTokensBase64"), *s.webTokensBase64);
}

// Encode has to be a chosen instantiation such as encodeApp<Json::ObjectBuilder>, since its type
// cannot be deduced from the bare template name.
template <typename T, typename Encode> QJsonObject buildObject(const T &record, Encode encode)
{
    Json::ObjectBuilder builder;
    encode(record, builder);
    return builder.take();
}

// The encoders emit members only, so the enclosing object is opened and closed here.
template <typename T, typename Encode> void writeObject(const T &record, Json::Writer &writer, Encode encode)
{
    writer.beginObject();
    encode(record, writer);
    writer.endObject();
}

} // namespace

DorvedApp DorvedApp::fromJson(const QJsonObject &object) { return decodeApp(Json::Reader(object)); }
DorvedApp DorvedApp::fromDocument(const DocumentMap &map) { return decodeApp(Json::DocumentReader(map)); }
DorvedApp DorvedApp::fromDocument(const Json::DocumentReader &reader) { return decodeApp(reader); }
DorvedApp DorvedApp::fromDocument(const Json::DocumentEntriesReader &reader) { return decodeApp(reader); }
QJsonObject DorvedApp::toJson() const { return buildObject(*this, encodeApp<Json::ObjectBuilder>); }
void DorvedApp::writeJson(Json::Writer &writer) const { writeObject(*this, writer, encodeApp<Json::Writer>); }

DorvedWebsite DorvedWebsite::fromJson(const QJsonObject &object) { return decodeWebsite(Json::Reader(object)); }
DorvedWebsite DorvedWebsite::fromDocument(const DocumentMap &map) { return decodeWebsite(Json::DocumentReader(map)); }
DorvedWebsite DorvedWebsite::fromDocument(const Json::DocumentReader &reader) { return decodeWebsite(reader); }
DorvedWebsite DorvedWebsite::fromDocument(const Json::DocumentEntriesReader &reader) { return decodeWebsite(reader); }
QJsonObject DorvedWebsite::toJson() const { return buildObject(*this, encodeWebsite<Json::ObjectBuilder>); }
void DorvedWebsite::writeJson(Json::Writer &writer) const { writeObject(*this, writer, encodeWebsite<Json::Writer>); }

bool DorvedApp::isIdenticalTo(const DorvedApp &o) const
{
    // Comparing the optionals tells an unset token from an empty one, which matches encodeApp: the
    // two give different output.
    return id == o.id && name == o.name && bundleIdentifier == o.bundleIdentifier && isDorved == o.isDorved &&
           icon == o.icon && token == o.token;
}

bool DorvedWebsite::isIdenticalTo(const DorvedWebsite &o) const
{
    return id == o.id && url == o.url && isDorved == o.isDorved;
}

// Comparing bits also tells 0.0 from -0.0, which == would call equal. A session with a NaN
// duration is not identical even to itself, so this is not a plain equality relation.
bool DorvingSession::isIdenticalTo(const DorvingSession &o) const
{
    // The duration's bits: a NaN is never taken for unchanged.
    return id == o.id && name == o.name && Json::identicalDates(startTime, o.startTime) &&
           std::bit_cast<quint64>(duration) == std::bit_cast<quint64>(o.duration) && !std::isnan(duration) &&
           isActive == o.isActive && triggerType == o.triggerType && scheduledSessionId == o.scheduledSessionId &&
           appTokensBase64 == o.appTokensBase64 && webTokensBase64 == o.webTokensBase64 &&
           categoryTokensBase64 == o.categoryTokensBase64 && syncedToBackend == o.syncedToBackend &&
           Json::identicalDates(originalStartTime, o.originalStartTime);
}

DorvingSession DorvingSession::fromJson(const QJsonObject &object) { return decodeSession(Json::Reader(object)); }
DorvingSession DorvingSession::fromDocument(const DocumentMap &map) { return decodeSession(Json::DocumentReader(map)); }
DorvingSession DorvingSession::fromDocument(const Json::DocumentReader &reader) { return decodeSession(reader); }
DorvingSession DorvingSession::fromDocument(const Json::DocumentEntriesReader &reader) { return decodeSession(reader); }
QJsonObject DorvingSession::toJson() const { return buildObject(*this, encodeSession<Json::ObjectBuilder>); }
void DorvingSession::writeJson(Json::Writer &writer) const { writeObject(*this, writer, encodeSession<Json::Writer>); }
