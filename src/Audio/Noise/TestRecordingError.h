/*
 * Defines the exception thrown when test recordings cannot be saved, loaded or deleted. Callers
 * build one through the named factories, then read kind() to branch or localizedDescription() to
 * show text.
 */
#pragma once

#include <QString>
#include <stdexcept>

// The test recording store's error. File-system and audio-file failures pass through as
// `fileError` with the system's own text as the description.
class TestRecordingError : public std::runtime_error {
public:
    enum class Kind {
        saveFailed,
        storageUnavailable,
        noAudioData,
        bufferCreationFailed,
        formatConversionFailed,
        recordingNotFound,
        fileError
    };

    static TestRecordingError saveFailed(const QString &message) { return {Kind::saveFailed, message}; }
    static TestRecordingError storageUnavailable() { return {Kind::storageUnavailable, {}}; }
    static TestRecordingError noAudioData() { return {Kind::noAudioData, {}}; }
    static TestRecordingError bufferCreationFailed() { return {Kind::bufferCreationFailed, {}}; }
    static TestRecordingError formatConversionFailed() { return {Kind::formatConversionFailed, {}}; }
    static TestRecordingError recordingNotFound() { return {Kind::recordingNotFound, {}}; }
    static TestRecordingError fileError(const QString &text) { return {Kind::fileError, text}; }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const;
    QString caseName() const;

private:
    // Private, so a new error is made only through the factories, which pair each kind with its
    // message: text for saveFailed and fileError, an empty string for the rest.
    TestRecordingError(Kind kind, const QString &message);
    static QString describe(Kind kind, const QString &message);

    Kind m_kind;
    QString m_message;
};
