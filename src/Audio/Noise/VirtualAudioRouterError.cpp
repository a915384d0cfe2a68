/*
 * Turns an error kind and its optional message into the exception text, the user-facing
 * description, a recovery hint and a case name. One switch supplies both the text passed to the
 * base class and the later description, so the two agree. The object keeps kind and message and
 * rebuilds its other strings on request.
 */
#include "Audio/Noise/VirtualAudioRouterError.h"

// The base class is initialised before the members, so the text must come from the parameters
// through a static function; m_kind and m_message are not yet set here.
VirtualAudioRouterError::VirtualAudioRouterError(Kind kind, const QString &message)
    : std::runtime_error(describe(kind, message).toStdString()), m_kind(kind), m_message(message)
{
}

QString VirtualAudioRouterError::describe(Kind kind, const QString &message)
{
    switch (kind) {
    case Kind::deviceSetupFailed:
        // Only this kind uses the message; the others ignore it.
        return QStringLiteral("Failed to configure audio device: ") + message;
    case Kind::noInputDevice:
        return QStringLiteral("No input device (microphone) selected");
    case Kind::noOutputDevice:
        return QStringLiteral("No output device selected");
    case Kind::noVirtualDeviceInstalled:
        return QStringLiteral("No virtual microphone is set up. Create the Dorv Virtual Microphone in Dorv Noise to "
                              "use noise suppression with meeting apps.");
    case Kind::engineCreationFailed:
        return QStringLiteral("Failed to create audio engine");
    case Kind::microphonePermissionDenied:
        return QStringLiteral(
            "Microphone access denied. Allow dorv under Microphone in your desktop's privacy settings.");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

QString VirtualAudioRouterError::localizedDescription() const
{
    return describe(m_kind, m_message);
}

QString VirtualAudioRouterError::recoverySuggestion() const
{
    if (m_kind != Kind::noVirtualDeviceInstalled)
        return {};
    return QStringLiteral("Create the Dorv Virtual Microphone with the button in Dorv Noise.");
}

QString VirtualAudioRouterError::caseName() const
{
    switch (m_kind) {
    case Kind::deviceSetupFailed:
        // A message of busy gives deviceSetupFailed("busy"); quotes inside the message are not
        // escaped.
        return QStringLiteral("deviceSetupFailed(\"%1\")").arg(m_message);
    case Kind::noInputDevice:
        return QStringLiteral("noInputDevice");
    case Kind::noOutputDevice:
        return QStringLiteral("noOutputDevice");
    case Kind::noVirtualDeviceInstalled:
        return QStringLiteral("noVirtualDeviceInstalled");
    case Kind::engineCreationFailed:
        return QStringLiteral("engineCreationFailed");
    case Kind::microphonePermissionDenied:
        return QStringLiteral("microphonePermissionDenied");
    }
    return {};
}
