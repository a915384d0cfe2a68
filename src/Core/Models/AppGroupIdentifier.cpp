#include "Core/Models/AppGroupIdentifier.h"

#include "Platform/Runtime/AppPaths.h"

#include <QStringList>
#include <QVariantList>

namespace {

// A list whose elements are all texts; none for anything else.
std::optional<QStringList> textList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList out;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

} // namespace

QString resolveAppGroupIdentifier(const QVariantMap &infoList)
{
    const QVariant explicitGroup = infoList.value(QStringLiteral("AppGroupIdentifier"));
    if (explicitGroup.typeId() == QMetaType::QString)
        return explicitGroup.toString();

    const auto groups = textList(infoList.value(QStringLiteral("com.apple.security.application-groups")));
    if (groups && !groups->isEmpty())
        return groups->first();

    return QStringLiteral("group.com.jqv.dorv");
}

const QString &appGroupIdentifier()
{
    // The information list is bundled with the program, so no other service is needed to read it.
    static const QString identifier = resolveAppGroupIdentifier(StandardAppPaths().infoList());
    return identifier;
}
