#pragma once

#include "Core/Models/JsonCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// What starts a session.
enum class TriggerType { manual, time, scrolling, limit };

QString rawValue(TriggerType value);
template <> const QList<TriggerType> &allCases<TriggerType>();

// One app on the user's blocked-apps list; the list is searched by bundleIdentifier.
struct DorvedApp {
    QUuid id;
    QString name;
    QString bundleIdentifier;
    bool isDorved = true;
    QString icon;
    // Written by other devices; kept and written back unchanged.
    std::optional<QString> token;

    static DorvedApp fromJson(const QJsonObject &object);
    static DorvedApp fromDocument(const DocumentMap &map);
    static DorvedApp fromDocument(const Json::DocumentReader &reader);
    static DorvedApp fromDocument(const Json::DocumentEntriesReader &reader);
    // Every field the same, dates told the same way: the two are stored as the same bytes.
    bool isIdenticalTo(const DorvedApp &other) const;
    QJsonObject toJson() const;
    void writeJson(Json::Writer &writer) const;
};

// One website (a host name text) on the user's blocked-websites list.
struct DorvedWebsite {
    QUuid id;
    QString url;
    bool isDorved = true;

    static DorvedWebsite fromJson(const QJsonObject &object);
    static DorvedWebsite fromDocument(const DocumentMap &map);
    static DorvedWebsite fromDocument(const Json::DocumentReader &reader);
    static DorvedWebsite fromDocument(const Json::DocumentEntriesReader &reader);
    // Every field the same, dates told the same way: the two are stored as the same bytes.
    bool isIdenticalTo(const DorvedWebsite &other) const;
    QJsonObject toJson() const;
    void writeJson(Json::Writer &writer) const;
};

// The cross-device record of one session that runs (or was started) on any of the user's devices.
struct DorvingSession {
    QUuid id;
    QString name;
    std::optional<QDateTime> startTime;
    double duration = 0;
    bool isActive = true;
    TriggerType triggerType = TriggerType::manual;
    std::optional<QUuid> scheduledSessionId;
    std::optional<QString> appTokensBase64;
    std::optional<QString> webTokensBase64;
    std::optional<QString> categoryTokensBase64;
    bool syncedToBackend = true;
    // Written by other devices; kept and written back unchanged.
    std::optional<QDateTime> originalStartTime;

    static DorvingSession fromJson(const QJsonObject &object);
    // The same decoding from the document's map, without building JSON first.
    static DorvingSession fromDocument(const DocumentMap &map);
    static DorvingSession fromDocument(const Json::DocumentReader &reader);
    static DorvingSession fromDocument(const Json::DocumentEntriesReader &reader);
    // Every field the same, dates told the same way: the two are stored as the same bytes.
    bool isIdenticalTo(const DorvingSession &other) const;
    QJsonObject toJson() const;
    // The bytes `toJson` would serialize to, written directly.
    void writeJson(Json::Writer &writer) const;
};
