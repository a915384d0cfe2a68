#pragma once

#include <QString>
#include <stdexcept>

// The router's error; the manager raises the last two cases with this same type.
class VirtualAudioRouterError : public std::runtime_error {
public:
    enum class Kind {
        deviceSetupFailed,
        noInputDevice,
        noOutputDevice,
        noVirtualDeviceInstalled,
        engineCreationFailed,
        microphonePermissionDenied
    };

    static VirtualAudioRouterError deviceSetupFailed(const QString &message) { return {Kind::deviceSetupFailed, message}; }
    static VirtualAudioRouterError noInputDevice() { return {Kind::noInputDevice, {}}; }
    static VirtualAudioRouterError noOutputDevice() { return {Kind::noOutputDevice, {}}; }
    static VirtualAudioRouterError noVirtualDeviceInstalled() { return {Kind::noVirtualDeviceInstalled, {}}; }
    static VirtualAudioRouterError engineCreationFailed() { return {Kind::engineCreationFailed, {}}; }
    static VirtualAudioRouterError microphonePermissionDenied() { return {Kind::microphonePermissionDenied, {}}; }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    QString localizedDescription() const;
    // Only noVirtualDeviceInstalled has one.
    QString recoverySuggestion() const;
    // The case name, with the message quoted in parentheses for deviceSetupFailed.
    QString caseName() const;

private:
    VirtualAudioRouterError(Kind kind, const QString &message);
    static QString describe(Kind kind, const QString &message);

    Kind m_kind;
    QString m_message;
};
