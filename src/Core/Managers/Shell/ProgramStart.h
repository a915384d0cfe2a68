#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>

class AppPaths;
class CrashReporter;

// The program's start-up steps that come before its window, after the single-instance guard.
namespace ProgramStart {

// The names the start-up lines give the stand-ins.
inline const QString crashReporterName = QStringLiteral("Crash reporter");
inline const QString backendName = QStringLiteral("Cloud backend");
// The information-list key of the crash-reporting project's address.
inline const QString crashReportingAddressKey = QStringLiteral("CrashReportingAddress");
inline const QString backendConfigurationResource = QStringLiteral(":/bundle/BackendConfiguration.plist");

// Starts crash reporting with the program's options and writes its line.
void startCrashReporting(CrashReporter &reporter, const QVariantMap &infoList, const QString &release);
// The backend's options from the configuration resource's bytes: a dictionary with a non-empty
// "PROJECT_ID"; none when there is no resource or it is not such a list.
std::optional<QVariantMap> backendOptions(const std::optional<QByteArray> &resource);
// Configures the backend from the resource (else its default) and writes the line; returns the
// options in use, none for the default.
std::optional<QVariantMap> configureBackend(const std::optional<QByteArray> &resource);
// Keeps the stored sign-in in the app group's container; writes the line and returns whether
// it could.
bool pinAuthKeychain(AppPaths &paths, const QString &groupIdentifier);
// Makes the program's own folders of the user's data, and what is in them, the user's only
// (files and folders left by earlier versions with others' access).
void tightenPrivateFolders(const AppPaths &paths, const QString &configFolder, const QString &groupIdentifier);

} // namespace ProgramStart
