/*
 * Copies the block page's two texts and two colours between the struct and a flat JSON object;
 * colours travel as plain strings and are not parsed here.
 */
#include "Core/Models/DorvScreenCustomization.h"

#include "Core/Models/JsonCoding.h"

DorvScreenCustomization DorvScreenCustomization::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    DorvScreenCustomization look;
    look.title = r.string(QStringLiteral("title"));
    look.message = r.string(QStringLiteral("message"));
    look.backgroundColor = r.string(QStringLiteral("backgroundColor"));
    look.textColor = r.string(QStringLiteral("textColor"));
    return look;
}

QJsonObject DorvScreenCustomization::toJson() const
{
    // The key names must stay the same as in fromJson(), which needs all four.
    return QJsonObject{{QStringLiteral("title"), title},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("backgroundColor"), backgroundColor},
                       {QStringLiteral("textColor"), textColor}};
}
