#pragma once

#include <QList>
#include <QString>
#include <optional>

// Enumerations stored as raw text. Each one provides `QString rawValue(E)` beside it and
// specialises `allCases<E>()` with its cases in their declared order.
template <typename Enum> const QList<Enum> &allCases();

// The case whose raw text matches exactly (case-sensitive); none otherwise.
template <typename Enum> std::optional<Enum> fromRawValue(const QString &raw)
{
    for (const Enum value : allCases<Enum>()) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}
