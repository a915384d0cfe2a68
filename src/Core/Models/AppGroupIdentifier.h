#pragma once

#include <QString>
#include <QVariantMap>

// The app group shared with the camera extension program: the information list's
// "AppGroupIdentifier" text, else the first of its "com.apple.security.application-groups"
// texts, else the built-in group.
QString resolveAppGroupIdentifier(const QVariantMap &infoList);

// The program's app group, resolved once per process from its information list.
const QString &appGroupIdentifier();
