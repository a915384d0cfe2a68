#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The signed-in user's record, stored under "currentUser" as its JSON bytes.
struct UserModel {
    QString id;
    std::optional<QString> name;
    std::optional<QString> email;
    std::optional<bool> onboarded;

    static UserModel fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};
