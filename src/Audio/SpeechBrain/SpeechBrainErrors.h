/*
 * Defines the exceptions of the separation service under one base class, so a caller can catch
 * them all together or pick out one family. The base holds the description to show; the service,
 * connection and engine families each add a code of their own. Their constructors are private, so
 * instances come from the named static functions, which keep code and text matched.
 */
#pragma once

#include <QString>
#include <stdexcept>

// The separation service's failures are thrown; each carries its user-facing description.
class SpeechBrainFailure : public std::runtime_error {
public:
    // The text is stored twice: as UTF-8 for `what()`, which handlers of std::exception read, and
    // as a QString for display.
    explicit SpeechBrainFailure(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {
    }
    QString localizedDescription() const { return m_description; }

private:
    QString m_description;
};

// A failure the system reported (a launch, a delete, a copy), with its own text.
class SpeechBrainSystemError final : public SpeechBrainFailure {
public:
    using SpeechBrainFailure::SpeechBrainFailure;
};

// Covers setting up and launching the service; talking to it once it runs has its own family
// below.
class SpeechBrainServiceError final : public SpeechBrainFailure {
public:
    enum class Code {
        resourceNotFound,
        commandFailed,
        pythonNotFound,
        setupRequired,
        serviceStartFailed,
        modelDownloadFailed
    };

    static SpeechBrainServiceError resourceNotFound(const QString &name);
    static SpeechBrainServiceError commandFailed(const QString &text);
    static SpeechBrainServiceError pythonNotFound();
    static SpeechBrainServiceError setupRequired();
    static SpeechBrainServiceError serviceStartFailed();
    static SpeechBrainServiceError modelDownloadFailed();

    Code code() const { return m_code; }

private:
    // Private, so a code cannot be paired with a foreign description.
    SpeechBrainServiceError(Code code, const QString &description) : SpeechBrainFailure(description), m_code(code) {}
    Code m_code;
};

// Covers the socket to the service. The engine treats any of these during an exchange as a lost
// connection.
class SpeechBrainConnectionError final : public SpeechBrainFailure {
public:
    enum class Code {
        connectionFailed,
        sendFailed,
        receiveFailed,
        operationFailed,
        socketCreationFailed,
        notConnected,
        connectionClosed,
        invalidResponse,
        timeout
    };

    static SpeechBrainConnectionError connectionFailed(int error);
    static SpeechBrainConnectionError sendFailed(int error);
    static SpeechBrainConnectionError receiveFailed(int error);
    static SpeechBrainConnectionError operationFailed(const QString &text);
    static SpeechBrainConnectionError socketCreationFailed();
    static SpeechBrainConnectionError notConnected();
    static SpeechBrainConnectionError connectionClosed();
    static SpeechBrainConnectionError invalidResponse();
    static SpeechBrainConnectionError timeout();

    Code code() const { return m_code; }
    // The system error number, for the cases that carry one.
    int systemError() const { return m_error; }

private:
    // The error number stays 0 for the cases that come from no system call.
    SpeechBrainConnectionError(Code code, const QString &description, int error = 0)
        : SpeechBrainFailure(description), m_code(code), m_error(error)
    {
    }
    Code m_code;
    int m_error;
};

// Shares the name `connectionFailed` with the family above, but the types are unrelated: a handler
// for one does not catch the other.
class SpeechBrainEngineError final : public SpeechBrainFailure {
public:
    enum class Code { processingFailed, noVoiceProfile, serviceNotAvailable, connectionFailed };

    static SpeechBrainEngineError processingFailed(const QString &text);
    static SpeechBrainEngineError noVoiceProfile();
    static SpeechBrainEngineError serviceNotAvailable();
    static SpeechBrainEngineError connectionFailed();

    Code code() const { return m_code; }

private:
    SpeechBrainEngineError(Code code, const QString &description) : SpeechBrainFailure(description), m_code(code) {}
    Code m_code;
};
