/*
 * Builds the failures thrown around the separation service, pairing a code to branch on with a
 * sentence to show. The functions return the exception by value and leave the throwing to the
 * caller, so one can also be wrapped in an exception pointer. Connection failures that stem from a
 * system call add the system's text and keep its number; the others have a fixed text or append
 * what the caller supplies.
 */
#include "Audio/SpeechBrain/SpeechBrainErrors.h"

#include <QtGlobal>

namespace {

QString systemText(int error)
{
    // Qt looks up the system's message for the number: ENOENT becomes "No such file or directory"
    // on an English system.
    return qt_error_string(error);
}

} // namespace

SpeechBrainServiceError SpeechBrainServiceError::resourceNotFound(const QString &name)
{
    return {Code::resourceNotFound, QStringLiteral("Required resource not found: ") + name};
}

SpeechBrainServiceError SpeechBrainServiceError::commandFailed(const QString &text)
{
    // `runCommand` passes the command's standard error here, so that output becomes part of the
    // message shown.
    return {Code::commandFailed, QStringLiteral("Command failed: ") + text};
}

SpeechBrainServiceError SpeechBrainServiceError::pythonNotFound()
{
    return {Code::pythonNotFound, QStringLiteral("Python 3 is required but not found. Please install Python 3.")};
}

SpeechBrainServiceError SpeechBrainServiceError::setupRequired()
{
    // The connect task treats this code apart from the rest: it stops retrying, since another
    // attempt would meet the same missing set-up.
    return {Code::setupRequired, QStringLiteral("SpeechBrain setup is required. Please run setup first.")};
}

SpeechBrainServiceError SpeechBrainServiceError::serviceStartFailed()
{
    return {Code::serviceStartFailed, QStringLiteral("Failed to start SpeechBrain service.")};
}

SpeechBrainServiceError SpeechBrainServiceError::modelDownloadFailed()
{
    return {Code::modelDownloadFailed, QStringLiteral("Failed to download SpeechBrain models.")};
}

SpeechBrainConnectionError SpeechBrainConnectionError::connectionFailed(int error)
{
    // `openConnection` answers this code, and no other, with a restart of the service.
    return {Code::connectionFailed, QStringLiteral("Failed to connect to service: ") + systemText(error), error};
}

SpeechBrainConnectionError SpeechBrainConnectionError::sendFailed(int error)
{
    return {Code::sendFailed, QStringLiteral("Failed to send data: ") + systemText(error), error};
}

SpeechBrainConnectionError SpeechBrainConnectionError::receiveFailed(int error)
{
    return {Code::receiveFailed, QStringLiteral("Failed to receive data: ") + systemText(error), error};
}

SpeechBrainConnectionError SpeechBrainConnectionError::operationFailed(const QString &text)
{
    // The text stands alone, without a prefix, so the caller must supply a complete message.
    return {Code::operationFailed, text};
}

SpeechBrainConnectionError SpeechBrainConnectionError::socketCreationFailed()
{
    return {Code::socketCreationFailed, QStringLiteral("Failed to create Unix socket")};
}

SpeechBrainConnectionError SpeechBrainConnectionError::notConnected()
{
    return {Code::notConnected, QStringLiteral("Not connected to service")};
}

SpeechBrainConnectionError SpeechBrainConnectionError::connectionClosed()
{
    return {Code::connectionClosed, QStringLiteral("Connection closed by service")};
}

SpeechBrainConnectionError SpeechBrainConnectionError::invalidResponse()
{
    return {Code::invalidResponse, QStringLiteral("Invalid response from service")};
}

SpeechBrainConnectionError SpeechBrainConnectionError::timeout()
{
    return {Code::timeout, QStringLiteral("Operation timed out")};
}

SpeechBrainEngineError SpeechBrainEngineError::processingFailed(const QString &text)
{
    return {Code::processingFailed, QStringLiteral("Audio processing failed: ") + text};
}

SpeechBrainEngineError SpeechBrainEngineError::noVoiceProfile()
{
    // Thrown by the engine's `start` before it changes any state.
    return {Code::noVoiceProfile, QStringLiteral("No voice profile found. Please set up your voice profile first.")};
}

SpeechBrainEngineError SpeechBrainEngineError::serviceNotAvailable()
{
    return {Code::serviceNotAvailable, QStringLiteral("SpeechBrain service is not available.")};
}

SpeechBrainEngineError SpeechBrainEngineError::connectionFailed()
{
    return {Code::connectionFailed, QStringLiteral("Failed to connect to SpeechBrain service.")};
}
