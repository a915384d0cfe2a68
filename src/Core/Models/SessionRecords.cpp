#include "Core/Models/SessionRecords.h"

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
    static const QList<TriggerType> cases{TriggerType::manual, TriggerType::time, TriggerType::scrolling,
                                          TriggerType::limit};
    return cases;
}

namespace {

using Key = QLatin1StringView;

template <typename Reader> DorvedApp decodeApp(const Reader &r)
{
    DorvedApp app;
    app.id = r.uuid(QStringLiteral("id"));
    app.name = r.string(QStringLiteral("name"));
    app.bundleIdentifier = r.string(QStringLiteral("bundleIdentifier"));
    app.isDorved = r.boolean(QStringLiteral("isDorved"));
    app.icon = r.string(QStringLiteral("icon"));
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
    if (app.token)
        o.string(Key("token"), *app.token);
}

template <typename Reader> DorvedWebsite decodeWebsite(const Reader &r)
{
    DorvedWebsite website;
    website.id = r.uuid(QStringLiteral("id"));
    website.url = r.string(QStringLiteral("url"));
    website.isDorved = r.boolean(QStringLiteral("isDorved"));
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
    s.id = r.uuid(QStringLiteral("id"));
    s.name = r.string(QStringLiteral("name"));
    s.startTime = r.optionalDate(QStringLiteral("startTime"));
    s.duration = r.number(QStringLiteral("duration"));
    s.isActive = r.boolean(QStringLiteral("isActive"));

    // Older records carry no trigger: one started from a schedule counts as time-triggered. The
    // schedule id is only peeked at here; a malformed one fails the record when read in its turn.
    try {
        s.triggerType = r.template enumeration<TriggerType>(QStringLiteral("triggerType"));
    } catch (const DecodingError &) {
        bool fromSchedule = false;
        try {
            fromSchedule = r.optionalUuid(QStringLiteral("scheduledSessionId")).has_value();
        } catch (const DecodingError &) {
        }
        s.triggerType = fromSchedule ? TriggerType::time : TriggerType::manual;
    }

    s.scheduledSessionId = r.optionalUuid(QStringLiteral("scheduledSessionId"));
    s.appTokensBase64 = r.optionalString(QStringLiteral("appTokensBase64"));
    s.webTokensBase64 = r.optionalString(QStringLiteral("webTokensBase64"));
    s.categoryTokensBase64 = r.optionalString(QStringLiteral("categoryTokensBase64"));

    try {
        s.syncedToBackend = r.boolean(QStringLiteral("syncedToBackend"));
    } catch (const DecodingError &) {
        s.syncedToBackend = true;
    }

    s.originalStartTime = r.optionalDate(QStringLiteral("originalStartTime"));
    return s;
}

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

template <typename T, typename Encode> QJsonObject buildObject(const T &record, Encode encode)
{
    Json::ObjectBuilder builder;
    encode(record, builder);
    return builder.take();
}

template <typename T, typename Encode> void writeObject(const T &record, Json::Writer &writer, Encode encode)
{
    writer.beginObject();
    encode(record, writer);
    writer.endObject();
}

} // namespace

DorvedApp DorvedApp::fromJson(const QJsonObject &object) { return decodeApp(Json::Reader(object)); }
DorvedApp DorvedApp::fromDocument(const DocumentMap &map) { return decodeApp(Json::DocumentReader(map)); }
QJsonObject DorvedApp::toJson() const { return buildObject(*this, encodeApp<Json::ObjectBuilder>); }
void DorvedApp::writeJson(Json::Writer &writer) const { writeObject(*this, writer, encodeApp<Json::Writer>); }

DorvedWebsite DorvedWebsite::fromJson(const QJsonObject &object) { return decodeWebsite(Json::Reader(object)); }
DorvedWebsite DorvedWebsite::fromDocument(const DocumentMap &map) { return decodeWebsite(Json::DocumentReader(map)); }
QJsonObject DorvedWebsite::toJson() const { return buildObject(*this, encodeWebsite<Json::ObjectBuilder>); }
void DorvedWebsite::writeJson(Json::Writer &writer) const { writeObject(*this, writer, encodeWebsite<Json::Writer>); }

DorvingSession DorvingSession::fromJson(const QJsonObject &object) { return decodeSession(Json::Reader(object)); }
DorvingSession DorvingSession::fromDocument(const DocumentMap &map) { return decodeSession(Json::DocumentReader(map)); }
QJsonObject DorvingSession::toJson() const { return buildObject(*this, encodeSession<Json::ObjectBuilder>); }
void DorvingSession::writeJson(Json::Writer &writer) const { writeObject(*this, writer, encodeSession<Json::Writer>); }
