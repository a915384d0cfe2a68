/*
 * Converts the screen-share masking settings and the single masked app and website entries to and
 * from JSON. The settings hold plain lists of identifiers and domains, while an entry also carries
 * a UUID of its own. make() draws that UUID once, and toJson() and fromJson() then carry it along,
 * so an entry keeps its identity across saves.
 */
#include "Core/Models/DorvSharingSettings.h"

#include "Core/Models/JsonCoding.h"

DorvSharingSettings DorvSharingSettings::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    DorvSharingSettings s;
    s.maskedAppBundleIds = r.stringList(QStringLiteral("maskedAppBundleIds"));
    s.maskedWebsiteDomains = r.stringList(QStringLiteral("maskedWebsiteDomains"));
    s.autoDetectSharing = r.boolean(QStringLiteral("autoDetectSharing"));
    s.showNotification = r.boolean(QStringLiteral("showNotification"));
    return s;
}

QJsonObject DorvSharingSettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("maskedAppBundleIds"), QJsonArray::fromStringList(maskedAppBundleIds));
    o.insert(QStringLiteral("maskedWebsiteDomains"), QJsonArray::fromStringList(maskedWebsiteDomains));
    o.insert(QStringLiteral("autoDetectSharing"), autoDetectSharing);
    o.insert(QStringLiteral("showNotification"), showNotification);
    return o;
}

MaskedApp MaskedApp::make(const QString &name, const QString &bundleIdentifier)
{
    // Filled by position, so this depends on the field order id, name, bundleIdentifier; swapping
    // the two strings would still compile. Two calls with the same arguments give unequal entries,
    // as the ids differ.
    return {QUuid::createUuid(), name, bundleIdentifier};
}

MaskedApp MaskedApp::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    MaskedApp app;
    // Taken from the object and not drawn anew, or a reloaded entry would no longer equal the
    // saved one.
    app.id = r.uuid(QStringLiteral("id"));
    app.name = r.string(QStringLiteral("name"));
    app.bundleIdentifier = r.string(QStringLiteral("bundleIdentifier"));
    return app;
}

QJsonObject MaskedApp::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), Json::encodeUuid(id));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("bundleIdentifier"), bundleIdentifier);
    return o;
}

MaskedWebsite MaskedWebsite::make(const QString &domain)
{
    // The domain is kept exactly as passed, with no trimming or change of case.
    return {QUuid::createUuid(), domain};
}

MaskedWebsite MaskedWebsite::fromJson(const QJsonObject &object)
{
    const Json::Reader r(object);
    MaskedWebsite site;
    site.id = r.uuid(QStringLiteral("id"));
    site.domain = r.string(QStringLiteral("domain"));
    return site;
}

QJsonObject MaskedWebsite::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), Json::encodeUuid(id));
    o.insert(QStringLiteral("domain"), domain);
    return o;
}
