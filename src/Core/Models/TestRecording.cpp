/*
 * Converts a microphone test recording to and from a JSON object, using the same seven keys in
 * both directions.
 */
#include "Core/Models/TestRecording.h"

#include "Core/Models/JsonCoding.h"

TestRecording TestRecording::fromJson(const QJsonObject &object)
{
    // No DecodingError is caught here, so a failed read passes to the caller instead of giving a
    // half-filled recording.
    const Json::Reader r(object);
    TestRecording t;
    t.id = r.uuid(QStringLiteral("id"));
    t.createdAt = r.date(QStringLiteral("createdAt"));
    t.duration = r.number(QStringLiteral("duration"));
    t.sampleRate = r.number(QStringLiteral("sampleRate"));
    t.channelCount = r.integer(QStringLiteral("channelCount"));
    t.engineUsed = r.string(QStringLiteral("engineUsed"));
    t.name = r.string(QStringLiteral("name"));
    return t;
}

QJsonObject TestRecording::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), Json::encodeUuid(id));
    Json::putDate(o, QStringLiteral("createdAt"), createdAt);
    Json::putNumber(o, QStringLiteral("duration"), duration);
    Json::putNumber(o, QStringLiteral("sampleRate"), sampleRate);
    // QJsonObject takes a 64-bit integer directly, so the count needs no helper.
    o.insert(QStringLiteral("channelCount"), channelCount);
    o.insert(QStringLiteral("engineUsed"), engineUsed);
    o.insert(QStringLiteral("name"), name);
    return o;
}
