/*
 * Converts a session record to and from JSON and works out its end moment from start and duration,
 * tolerating extreme stored durations.
 */
#include "Core/Models/MacDorvingSession.h"

#include "Core/Models/JsonCoding.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

QDateTime MacDorvingSession::endTime() const
{
    // A stored duration may be absurdly long; about 3 million years is as good as forever.
    constexpr double limitMs = 1.0e17;
    // NaN is replaced first, since clamp would let it through and llround has no defined result
    // for it. A duration of 1.5 becomes 1500 ms.
    const double ms = std::isnan(duration) ? 0.0 : std::clamp(duration * 1000.0, -limitMs, limitMs);
    return startTime.addMSecs(qint64(std::llround(ms)));
}

MacDorvingSession MacDorvingSession::fromJson(const QJsonObject &object)
{
    // All five keys are required; a missing or null one throws DecodingError.
    const Json::Reader r(object);
    MacDorvingSession s;
    s.id = r.uuid(QStringLiteral("id"));
    s.startTime = r.date(QStringLiteral("startTime"));
    s.duration = r.number(QStringLiteral("duration"));
    s.dorvedApps = r.stringList(QStringLiteral("dorvedApps"));
    s.dorvedWebsites = r.stringList(QStringLiteral("dorvedWebsites"));
    return s;
}

QJsonObject MacDorvingSession::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), Json::encodeUuid(id));
    Json::putDate(o, QStringLiteral("startTime"), startTime);
    // Throws EncodingError when the duration is NaN or infinite.
    Json::putNumber(o, QStringLiteral("duration"), duration);
    o.insert(QStringLiteral("dorvedApps"), QJsonArray::fromStringList(dorvedApps));
    o.insert(QStringLiteral("dorvedWebsites"), QJsonArray::fromStringList(dorvedWebsites));
    return o;
}
