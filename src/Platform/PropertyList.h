#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

// XML property lists: dict -> QVariantMap, array -> QVariantList, string, integer (qint64),
// real (double), true/false, date (QDateTime UTC) and data (QByteArray).
namespace PropertyList {

std::optional<QVariant> parse(const QByteArray &xml, QString *error = nullptr);
QByteArray serialize(const QVariant &root);

} // namespace PropertyList
