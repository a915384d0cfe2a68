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

DorvedApp DorvedApp::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    DorvedApp app;
    app.id = r.uuid(QStringLiteral("id"));
    app.name = r.string(QStringLiteral("name"));
    app.bundleIdentifier = r.string(QStringLiteral("bundleIdentifier"));
    app.isDorved = r.boolean(QStringLiteral("isDorved"));
    app.icon = r.string(QStringLiteral("icon"));
    app.token = r.optionalString(QStringLiteral("token"));
    return app;
}

QJsonObject DorvedApp::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), Json::encodeUuid(id));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("bundleIdentifier"), bundleIdentifier);
    o.insert(QStringLiteral("isDorved"), isDorved);
    o.insert(QStringLiteral("icon"), icon);
    if (token)
        o.insert(QStringLiteral("token"), *token);
    return o;
}

DorvedWebsite DorvedWebsite::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    DorvedWebsite website;
    website.id = r.uuid(QStringLiteral("id"));
    website.url = r.string(QStringLiteral("url"));
    website.isDorved = r.boolean(QStringLiteral("isDorved"));
    return website;
}

QJsonObject DorvedWebsite::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), Json::encodeUuid(id));
    o.insert(QStringLiteral("url"), url);
    o.insert(QStringLiteral("isDorved"), isDorved);
    return o;
}

DorvingSession DorvingSession::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    DorvingSession s;
    s.id = r.uuid(QStringLiteral("id"));
    s.name = r.string(QStringLiteral("name"));
    s.startTime = r.optionalDate(QStringLiteral("startTime"));
    s.duration = r.number(QStringLiteral("duration"));
    s.isActive = r.boolean(QStringLiteral("isActive"));

    // Older records carry no trigger: one started from a schedule counts as time-triggered. The
    // schedule id is only peeked at here; a malformed one fails the record when read in its turn.
    try {
        s.triggerType = r.enumeration<TriggerType>(QStringLiteral("triggerType"));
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

QJsonObject DorvingSession::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), Json::encodeUuid(id));
    o.insert(QStringLiteral("name"), name);
    if (startTime)
        Json::putDate(o, QStringLiteral("startTime"), *startTime);
    Json::putNumber(o, QStringLiteral("duration"), duration);
    o.insert(QStringLiteral("isActive"), isActive);
    o.insert(QStringLiteral("triggerType"), rawValue(triggerType));
    if (scheduledSessionId)
        o.insert(QStringLiteral("scheduledSessionId"), Json::encodeUuid(*scheduledSessionId));
    if (appTokensBase64)
        o.insert(QStringLiteral("appTokensBase64"), *appTokensBase64);
    if (webTokensBase64)
        o.insert(QStringLiteral("webTokensBase64"), *webTokensBase64);
    if (categoryTokensBase64)
        o.insert(QStringLiteral("categoryTokensBase64"), *categoryTokensBase64);
    o.insert(QStringLiteral("syncedToBackend"), syncedToBackend);
    if (originalStartTime)
        Json::putDate(o, QStringLiteral("originalStartTime"), *originalStartTime);
    return o;
}
