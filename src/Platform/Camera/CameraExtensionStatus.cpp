/*
 * Turns a camera status into one line of compact JSON and back, and keeps it in a file. Both
 * directions search the same table of state names, so a state is recognised by the text it was
 * written with. Writing goes through a temporary file that takes the target's place on commit.
 * Reading takes a bounded number of bytes and leaves the judgement of them to the decoder.
 */
#include "Platform/Camera/CameraExtensionStatus.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

const QString CameraExtensionStatus::fileName = QStringLiteral("dorvcamera_status");

namespace {

constexpr qsizetype kMaxStatusBytes = 4096;

struct StateName {
    CameraExtensionStatus::State state;
    const char *name;
};

constexpr StateName kStateNames[] = {
    {CameraExtensionStatus::State::Writing, "writing"},
    {CameraExtensionStatus::State::Idle, "idle"},
    {CameraExtensionStatus::State::NoDevice, "no device"},
    {CameraExtensionStatus::State::Error, "error"},
};

} // namespace

QByteArray CameraExtensionStatus::encoded() const
{
    QJsonObject object;
    for (const auto &entry : kStateNames)
        if (entry.state == state)
            object.insert(QStringLiteral("state"), QString::fromLatin1(entry.name));
    object.insert(QStringLiteral("detail"), detail);
    // JSON numbers are doubles here. Milliseconds since the epoch, about 1.7e12, lie far below
    // 2^53 and so come back exactly.
    object.insert(QStringLiteral("heartbeat"), double(heartbeatMs));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<CameraExtensionStatus> CameraExtensionStatus::decoded(const QByteArray &bytes)
{
    // The file reader asks for one byte more than the limit, so 4097 bytes here mean a file that
    // is too long and perhaps cut off.
    if (bytes.size() > kMaxStatusBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue state = object.value(QStringLiteral("state"));
    const QJsonValue detail = object.value(QStringLiteral("detail"));
    const QJsonValue heartbeat = object.value(QStringLiteral("heartbeat"));
    if (!state.isString() || !detail.isString() || !heartbeat.isDouble())
        return std::nullopt;
    for (const auto &entry : kStateNames) {
        if (state.toString() == QLatin1String(entry.name)) {
            CameraExtensionStatus status;
            status.state = entry.state;
            status.detail = detail.toString().left(500);
            status.heartbeatMs = qint64(heartbeat.toDouble());
            return status;
        }
    }
    // The fields have the right types, but the state's name is not in the table.
    return std::nullopt;
}

bool writeCameraExtensionStatus(const QString &path, const CameraExtensionStatus &status)
{
    // An early return leaves the old file as it was: QSaveFile drops its temporary file unless
    // commit() is reached.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Owner-only before any byte is written.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // The result needs no check here, because QSaveFile remembers a failed write and commit() then
    // returns false.
    file.write(status.encoded());
    return file.commit();
}

std::optional<CameraExtensionStatus> readCameraExtensionStatus(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return CameraExtensionStatus::decoded(file.read(kMaxStatusBytes + 1));
}
