/*
 * Converts an enrolled voice and its recorded phrases to and from JSON, supplies the phrases to
 * read aloud, words the status and error texts, and does the arithmetic on embeddings. The
 * arithmetic is meant to be chained: average several embeddings, normalise the result, then score
 * how closely the inputs agree with it. Writers and readers must stay in step, since each key
 * written by a toJson() is read back under the same name by its fromJson().
 */
#include "Audio/VoiceProfile/VoiceProfile.h"

#include "Core/Models/JsonCoding.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

// These strings go into the saved JSON, where pitchVariation becomes "pitch_variation", so
// changing one changes the file format and not just a label.
QString rawValue(PhraseCategory category)
{
    switch (category) {
    case PhraseCategory::conversational: return QStringLiteral("conversational");
    case PhraseCategory::numbers: return QStringLiteral("numbers");
    case PhraseCategory::phonetic: return QStringLiteral("phonetic");
    case PhraseCategory::pitchVariation: return QStringLiteral("pitch_variation");
    case PhraseCategory::lowVolume: return QStringLiteral("low_volume");
    case PhraseCategory::emphasis: return QStringLiteral("emphasis");
    }
    return {};
}

// The order matches both the enum and trainingPhrases(). The list is a function-local static, so
// the returned reference stays valid while the program runs.
template <> const QList<PhraseCategory> &allCases<PhraseCategory>()
{
    static const QList<PhraseCategory> cases {PhraseCategory::conversational, PhraseCategory::numbers,
                                              PhraseCategory::phonetic,       PhraseCategory::pitchVariation,
                                              PhraseCategory::lowVolume,      PhraseCategory::emphasis};
    return cases;
}

QJsonObject RecordedPhrase::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), Json::encodeUuid(id));
    object.insert(QStringLiteral("category"), rawValue(category));
    Json::putNumber(object, QStringLiteral("duration"), duration);
    Json::putDate(object, QStringLiteral("recordedAt"), recordedAt);
    Json::putNumber(object, QStringLiteral("qualityScore"), Json::encodeFloat(qualityScore));
    return object;
}

RecordedPhrase RecordedPhrase::fromJson(const QJsonObject &object)
{
    const Json::Reader reader(object);
    RecordedPhrase phrase;
    phrase.id = reader.uuid(QStringLiteral("id"));
    phrase.category = reader.enumeration<PhraseCategory>(QStringLiteral("category"));
    phrase.duration = reader.number(QStringLiteral("duration"));
    phrase.recordedAt = reader.date(QStringLiteral("recordedAt"));
    phrase.qualityScore = static_cast<float>(reader.number(QStringLiteral("qualityScore")));
    return phrase;
}

QJsonObject VoiceProfile::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), Json::encodeUuid(id));
    Json::putDate(object, QStringLiteral("createdAt"), createdAt);
    Json::putDate(object, QStringLiteral("updatedAt"), updatedAt);
    object.insert(QStringLiteral("version"), version);
    QJsonArray values;
    for (size_t i = 0; i < embedding.size(); ++i) {
        // Qt would write a non-finite number as null, which the next load refuses.
        if (!std::isfinite(embedding[i]))
            throw EncodingError(QStringLiteral("Unable to encode %1 directly in JSON for key \"embedding\" at %2")
                                    .arg(QString::number(embedding[i]))
                                    .arg(i));
        values.append(Json::encodeFloat(embedding[i]));
    }
    object.insert(QStringLiteral("embedding"), values);
    object.insert(QStringLiteral("sampleCount"), sampleCount);
    Json::putNumber(object, QStringLiteral("totalDuration"), totalDuration);
    Json::putNumber(object, QStringLiteral("qualityScore"), Json::encodeFloat(qualityScore));
    object.insert(QStringLiteral("phrases"), Json::encodeList(phrases));
    return object;
}

// The number of embedding values is not checked here; VoiceProfileManager::loadProfile() compares
// it with the extractor's size.
VoiceProfile VoiceProfile::fromJson(const QJsonObject &object)
{
    const Json::Reader reader(object);
    VoiceProfile profile;
    profile.id = reader.uuid(QStringLiteral("id"));
    profile.createdAt = reader.date(QStringLiteral("createdAt"));
    profile.updatedAt = reader.date(QStringLiteral("updatedAt"));
    profile.version = static_cast<int>(reader.integer(QStringLiteral("version")));
    const QJsonArray values = reader.array(QStringLiteral("embedding"));
    profile.embedding.reserve(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (!values.at(i).isDouble())
            throw DecodingError(QStringLiteral("Expected a number at index %1 of key \"embedding\"").arg(i));
        profile.embedding.push_back(static_cast<float>(values.at(i).toDouble()));
    }
    profile.sampleCount = static_cast<int>(reader.integer(QStringLiteral("sampleCount")));
    profile.totalDuration = reader.number(QStringLiteral("totalDuration"));
    profile.qualityScore = static_cast<float>(reader.number(QStringLiteral("qualityScore")));
    profile.phrases = Json::decodeList<RecordedPhrase>(reader.array(QStringLiteral("phrases")));
    return profile;
}

// The ids are created on the first call and differ from run to run, so they can't serve as lasting
// keys. The wizard picks a phrase by position and stores that entry's category with the recording,
// so the order here is also the order of enrolment.
const QList<TrainingPhrase> &trainingPhrases()
{
    static const QList<TrainingPhrase> phrases {
        {QUuid::createUuid(), PhraseCategory::conversational,
         QStringLiteral("Hello, this is a test of my voice profile. I'm speaking normally as I would in a meeting."), 9},
        {QUuid::createUuid(), PhraseCategory::numbers,
         QStringLiteral("One, two, three, four, five, six, seven, eight, nine, ten, zero."), 7},
        {QUuid::createUuid(), PhraseCategory::phonetic,
         QStringLiteral("The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs."), 9},
        {QUuid::createUuid(), PhraseCategory::pitchVariation,
         QStringLiteral("Is this working? Yes, I think it is! Really? That's amazing."), 7},
        {QUuid::createUuid(), PhraseCategory::lowVolume,
         QStringLiteral("Now I'll speak more quietly, like a whisper in a meeting."), 7},
        {QUuid::createUuid(), PhraseCategory::emphasis,
         QStringLiteral("I REALLY need this to work well. It's VERY important."), 6},
    };
    return phrases;
}

QString VoiceProfileStatus::displayText() const
{
    switch (m_kind) {
    case Kind::ready:
        // m_profile can be dereferenced because ready() is the one factory that sets this kind,
        // and it supplies a profile. The cast cuts off the fraction: a score of 0.756 shows as
        // 75%.
        return QStringLiteral("Ready (%1% quality)").arg(static_cast<int>(m_profile->qualityScore * 100.0f));
    case Kind::error:
        return QStringLiteral("Error: ") + m_message;
    case Kind::notSetUp:
        return QStringLiteral("Not Set Up");
    }
    return {};
}

// description() reads m_kind and m_message, so m_what has to stay declared after them: members are
// initialised in declaration order. Holding the text as a member gives what() a pointer that lasts
// as long as the exception object.
VoiceProfileError::VoiceProfileError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(description().toStdString())
{
}

QString VoiceProfileError::description() const
{
    switch (m_kind) {
    case Kind::saveFailed: return QStringLiteral("Failed to save profile: ") + m_message;
    case Kind::storageUnavailable: return QStringLiteral("Voice profile storage directory is unavailable");
    case Kind::noEmbeddings: return QStringLiteral("No embeddings provided to create profile");
    case Kind::invalidEmbeddingDimension: return QStringLiteral("Embedding dimension does not match expected size");
    case Kind::profileNotFound: return QStringLiteral("Voice profile not found");
    }
    return {};
}

// Dividing by both lengths removes scale, so only direction counts: (1, 0) against (3, 3) gives 3
// / (1 * 4.243), about 0.707.
float cosineSimilarity(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return 0.0f;
    float dot = 0.0f, normA = 0.0f, normB = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    const float denominator = std::sqrt(normA) * std::sqrt(normB);
    // A zero vector, or two empty ones, would otherwise divide 0 by 0 and yield NaN.
    return denominator == 0.0f ? 0.0f : dot / denominator;
}

std::vector<float> averageEmbeddings(const std::vector<std::vector<float>> &embeddings)
{
    if (embeddings.empty())
        return {};
    std::vector<float> sum(embeddings.front().size(), 0.0f);
    // A shorter embedding adds nothing at its missing positions yet still counts in the divisor:
    // (2, 4) and (4) average to (3, 2). createProfile() rules out mixed lengths beforehand.
    for (const std::vector<float> &embedding : embeddings)
        for (size_t i = 0; i < sum.size() && i < embedding.size(); ++i)
            sum[i] += embedding[i];
    for (float &value : sum)
        value /= static_cast<float>(embeddings.size());
    return sum;
}

// Divides by the Euclidean length: (3, 4) has norm 5 and becomes (0.6, 0.8).
std::vector<float> normalizeEmbedding(const std::vector<float> &vector)
{
    float squares = 0.0f;
    for (float x : vector)
        squares += x * x;
    const float norm = std::sqrt(squares);
    // Written as a negated test so that a NaN norm also returns the input instead of dividing by
    // it.
    if (!(norm > 0.0f))
        return vector;
    std::vector<float> out(vector);
    for (float &value : out)
        value /= norm;
    return out;
}

float embeddingConsistencyScore(const std::vector<std::vector<float>> &embeddings, const std::vector<float> &averaged)
{
    // A single embedding would be compared with itself and score about 1 whatever its quality, so
    // a fixed score is used.
    if (embeddings.size() < 2)
        return 0.8f;
    float total = 0.0f;
    for (const std::vector<float> &embedding : embeddings)
        total += cosineSimilarity(normalizeEmbedding(embedding), averaged);
    const float mean = total / static_cast<float>(embeddings.size());
    // A mean of 0.85 gives 0.15 / 0.3 = 0.5, and 0.7 or less gives 0. The clamp also absorbs
    // rounding that lifts a mean just above 1.
    return std::clamp((mean - 0.7f) / 0.3f, 0.0f, 1.0f);
}
