/*
 * Builds the one-line text of a backend error: the case name and, where the case carries a
 * payload, that payload in parentheses. Text payloads are quoted, and a wrapped database error is
 * spelled out with its code and message.
 */
#include "Core/Services/BackendServiceProtocol.h"

namespace {

QString codeName(DocumentError::Code code)
{
    switch (code) {
    case DocumentError::Code::Unavailable:
        return QStringLiteral("unavailable");
    case DocumentError::Code::Aborted:
        return QStringLiteral("aborted");
    case DocumentError::Code::InvalidArgument:
        return QStringLiteral("invalidArgument");
    case DocumentError::Code::DataLoss:
        return QStringLiteral("dataLoss");
    case DocumentError::Code::Unauthenticated:
        return QStringLiteral("unauthenticated");
    case DocumentError::Code::OutcomeUnknown:
        return QStringLiteral("outcomeUnknown");
    case DocumentError::Code::Internal:
        break;
    }
    return QStringLiteral("internal");
}

QString quoted(const std::optional<QString> &text)
{
    // Absent text still yields a pair of quotes, and quotes inside the text are not escaped.
    return QLatin1Char('"') + text.value_or(QString()) + QLatin1Char('"');
}

} // namespace

QString BackendError::description() const
{
    switch (m_kind) {
    case Kind::configurationNotFound:
        return QStringLiteral("configurationNotFound(") + quoted(m_text) + QLatin1Char(')');
    case Kind::authenticationFailed:
        return QStringLiteral("authenticationFailed(") + quoted(m_text) + QLatin1Char(')');
    case Kind::unknown: {
        const DocumentError error = m_underlying.value_or(DocumentError{});
        // An Aborted error with the message busy gives unknown(DocumentError(code: aborted,
        // message: "busy")). Both values go into a single arg() call, so a %2 inside the message
        // is not taken for a placeholder.
        return QStringLiteral("unknown(DocumentError(code: %1, message: %2))")
            .arg(codeName(error.code), quoted(error.message));
    }
    case Kind::userNotFound:
        return QStringLiteral("userNotFound");
    case Kind::firebaseUnavailable:
        return QStringLiteral("firebaseUnavailable");
    }
    return {};
}
