/*
 * Converts the user record to and from JSON, leaving unset optional fields out of the output.
 */
#include "Core/Models/UserModel.h"

#include "Core/Models/JsonCoding.h"

UserModel UserModel::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    UserModel user;
    user.id = r.string(QStringLiteral("id"));
    user.name = r.optionalString(QStringLiteral("name"));
    user.email = r.optionalString(QStringLiteral("email"));
    user.onboarded = r.optionalBoolean(QStringLiteral("onboarded"));
    return user;
}

QJsonObject UserModel::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    if (name)
        o.insert(QStringLiteral("name"), *name);
    if (email)
        o.insert(QStringLiteral("email"), *email);
    // Tests presence, not the value: a flag set to false is still written.
    if (onboarded)
        o.insert(QStringLiteral("onboarded"), *onboarded);
    return o;
}
