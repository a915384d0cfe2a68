#pragma once

#include "Core/Models/RawEnum.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <exception>
#include <optional>
#include <vector>

enum class PhraseCategory { conversational, numbers, phonetic, pitchVariation, lowVolume, emphasis };

QString rawValue(PhraseCategory category);
template <> const QList<PhraseCategory> &allCases<PhraseCategory>();

struct RecordedPhrase {
    QUuid id;
    PhraseCategory category = PhraseCategory::conversational;
    double duration = 0;  // seconds
    QDateTime recordedAt;
    float qualityScore = 0;

    QJsonObject toJson() const;  // throws EncodingError for a non-finite number
    static RecordedPhrase fromJson(const QJsonObject &object);  // throws DecodingError
    friend bool operator==(const RecordedPhrase &, const RecordedPhrase &) = default;
};

// The user's enrolled voice: the averaged, unit-length embedding of several phrases.
struct VoiceProfile {
    QUuid id;
    QDateTime createdAt;
    QDateTime updatedAt;
    int version = 1;
    std::vector<float> embedding;
    int sampleCount = 0;
    double totalDuration = 0;  // seconds
    float qualityScore = 0;
    QList<RecordedPhrase> phrases;

    QJsonObject toJson() const;  // throws EncodingError for a non-finite number
    static VoiceProfile fromJson(const QJsonObject &object);  // throws DecodingError
    friend bool operator==(const VoiceProfile &, const VoiceProfile &) = default;
};

struct TrainingPhrase {
    QUuid id;
    PhraseCategory category;
    QString text;
    double expectedDuration;  // seconds
};

// The six enrolment phrases, one per category in the categories' order; built once per run.
const QList<TrainingPhrase> &trainingPhrases();

class VoiceProfileStatus {
public:
    enum class Kind { ready, error, notSetUp };

    static VoiceProfileStatus ready(VoiceProfile profile) { return {Kind::ready, std::move(profile), {}}; }
    static VoiceProfileStatus error(QString message) { return {Kind::error, std::nullopt, std::move(message)}; }
    static VoiceProfileStatus notSetUp() { return {Kind::notSetUp, std::nullopt, {}}; }

    Kind kind() const { return m_kind; }
    const std::optional<VoiceProfile> &profile() const { return m_profile; }
    const QString &message() const { return m_message; }
    // "Ready (87% quality)", "Error: <message>" or "Not Set Up".
    QString displayText() const;

    friend bool operator==(const VoiceProfileStatus &, const VoiceProfileStatus &) = default;

private:
    VoiceProfileStatus(Kind kind, std::optional<VoiceProfile> profile, QString message)
        : m_kind(kind), m_profile(std::move(profile)), m_message(std::move(message))
    {
    }

    Kind m_kind;
    std::optional<VoiceProfile> m_profile;
    QString m_message;
};

// The store's errors; what() is the user-facing description.
class VoiceProfileError : public std::exception {
public:
    enum class Kind { saveFailed, storageUnavailable, noEmbeddings, invalidEmbeddingDimension, profileNotFound };

    static VoiceProfileError saveFailed(const QString &message) { return {Kind::saveFailed, message}; }
    static VoiceProfileError storageUnavailable() { return {Kind::storageUnavailable, {}}; }
    static VoiceProfileError noEmbeddings() { return {Kind::noEmbeddings, {}}; }
    static VoiceProfileError invalidEmbeddingDimension() { return {Kind::invalidEmbeddingDimension, {}}; }
    static VoiceProfileError profileNotFound() { return {Kind::profileNotFound, {}}; }

    Kind kind() const { return m_kind; }
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    VoiceProfileError(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
    std::string m_what;
};

// A file operation of the store that failed; what() is the file system's description.
struct VoiceProfileFileError : std::runtime_error {
    explicit VoiceProfileFileError(const QString &description) : std::runtime_error(description.toStdString()) {}
};

// 0 when the lengths differ or either vector has no length.
float cosineSimilarity(const std::vector<float> &a, const std::vector<float> &b);
// Element-wise mean, as long as the first embedding; empty for no embeddings.
std::vector<float> averageEmbeddings(const std::vector<std::vector<float>> &embeddings);
// Unit length, or unchanged when the norm is 0.
std::vector<float> normalizeEmbedding(const std::vector<float> &vector);
// 0.8 below two embeddings; else the mean similarity to the average, 0.7 to 1 mapped onto 0 to 1.
float embeddingConsistencyScore(const std::vector<std::vector<float>> &embeddings, const std::vector<float> &averaged);
