#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>

// The engine's record of one session running on this Mac. Records are replaced, not changed
// in place; the engine compares them by id only.
struct MacDorvingSession {
    QUuid id;
    QDateTime startTime;
    // Seconds from startTime; extending a session adds to it.
    double duration = 0;
    QStringList dorvedApps;
    QStringList dorvedWebsites;

    QDateTime endTime() const;

    static MacDorvingSession fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};
