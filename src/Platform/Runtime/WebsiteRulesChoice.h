#pragma once

#include "Platform/Runtime/Preferences.h"

#include <QString>
#include <QStringList>

// Where the website rules go: this computer's /etc/hosts and firewall unless the user turned
// "Block Websites on This Computer" off, or a developer asked for the simulated system with
// DORV_SIMULATED_SYSTEM=1 or --simulated-system (the tests do).
namespace WebsiteRulesChoice {

inline constexpr const char *storedKey = "WebsiteRulesOnThisSystem";
inline constexpr const char *simulatedSystemVariable = "DORV_SIMULATED_SYSTEM";
inline constexpr const char *simulatedSystemOption = "--simulated-system";

// The stored choice; on when none is stored.
inline bool onThisSystemSetting(const Preferences &preferences)
{
    return preferences.boolValue(QString::fromLatin1(storedKey)).value_or(true);
}

// True when the variable holds anything but "", "0" or "false", or the option is given.
inline bool simulatedSystemRequested(const QString &variable, const QStringList &arguments)
{
    const QString value = variable.trimmed().toLower();
    const bool byVariable = !value.isEmpty() && value != QLatin1String("0") && value != QLatin1String("false");
    return byVariable || arguments.contains(QLatin1String(simulatedSystemOption));
}

inline bool useThisSystem(const Preferences &preferences, const QString &variable, const QStringList &arguments)
{
    return !simulatedSystemRequested(variable, arguments) && onThisSystemSetting(preferences);
}

} // namespace WebsiteRulesChoice
