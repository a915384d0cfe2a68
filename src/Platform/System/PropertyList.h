#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

// Property lists, XML or binary ("bplist00"): dict -> QVariantMap, array -> QVariantList, string, integer (qint64),
// real (double), true/false, date (QDateTime UTC) and data (QByteArray).
namespace PropertyList {

std::optional<QVariant> parse(const QByteArray &data, QString *error = nullptr);
// Always XML.
QByteArray serialize(const QVariant &root);

} // namespace PropertyList
