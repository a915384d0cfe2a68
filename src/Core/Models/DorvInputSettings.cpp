/*
 * Reads and writes the input-lock settings as JSON, lenient about absent keys on reading but
 * writing all five, so an object that lacked some comes out complete after a round trip.
 */
#include "Core/Models/DorvInputSettings.h"

#include "Core/Models/JsonCoding.h"

DorvInputSettings DorvInputSettings::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    DorvInputSettings s;
    // Each fallback is the member's own initial value, so a default is set only in the struct; an
    // empty object gives an unlockHoldDuration of 5.0.
    s.dorvTrackpad = r.optionalBoolean(QStringLiteral("dorvTrackpad")).value_or(s.dorvTrackpad);
    s.unlockHoldDuration = r.optionalNumber(QStringLiteral("unlockHoldDuration")).value_or(s.unlockHoldDuration);
    s.hideAppOnStart = r.optionalBoolean(QStringLiteral("hideAppOnStart")).value_or(s.hideAppOnStart);
    s.suppressHideAppConfirmation =
        r.optionalBoolean(QStringLiteral("suppressHideAppConfirmation")).value_or(s.suppressHideAppConfirmation);
    s.showInMenuBar = r.optionalBoolean(QStringLiteral("showInMenuBar")).value_or(s.showInMenuBar);
    return s;
}

QJsonObject DorvInputSettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("dorvTrackpad"), dorvTrackpad);
    Json::putNumber(o, QStringLiteral("unlockHoldDuration"), unlockHoldDuration);
    o.insert(QStringLiteral("hideAppOnStart"), hideAppOnStart);
    o.insert(QStringLiteral("suppressHideAppConfirmation"), suppressHideAppConfirmation);
    o.insert(QStringLiteral("showInMenuBar"), showInMenuBar);
    return o;
}
