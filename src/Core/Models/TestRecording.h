#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

// One saved test recording of the microphone; its identity is `id`, which names its audio file.
struct TestRecording {
    QUuid id;
    QDateTime createdAt;
    double duration = 0;
    double sampleRate = 0;
    qint64 channelCount = 0;
    QString engineUsed;
    QString name;

    static TestRecording fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const TestRecording &) const = default;
};
