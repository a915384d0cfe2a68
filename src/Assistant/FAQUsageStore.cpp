/*
 * Keeps a use count per help entry id and finds the entry whose question shares the most words
 * with a prompt. Prompts and questions are both cut into lower-cased words and reduced to token
 * sets, and the overlap of the two sets gives the score. A match that is recorded goes through
 * increment, which writes the whole count map to preferences before it signals the change. Ranking
 * reads the same counts, while matching alone changes nothing.
 */
#include "Assistant/FAQUsageStore.h"

#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Preferences.h"

#include <QVariantMap>
#include <algorithm>

const QString FAQUsageStore::key = QStringLiteral("chat.faq.usage.v1");

namespace {

const QSet<QString> &stopWords()
{
    static const QSet<QString> words{"the", "and", "are",  "can",  "does", "for",  "how",  "what", "when",
                                     "why", "you", "your", "with", "that", "this", "have", "not"};
    return words;
}

bool isWordCharacter(char32_t c)
{
    // Letters, marks and numbers of any script.
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

} // namespace

// Loads the counts all or nothing: they gather in a local hash, and one value that is not a whole
// number leaves the store empty. A double of 3.0 is accepted, while 2.5 rejects the whole map.
FAQUsageStore::FAQUsageStore(Preferences &preferences, QObject *parent) : QObject(parent), m_preferences(preferences)
{
    const QVariant stored = m_preferences.value(key);
    if (stored.typeId() != QMetaType::QVariantMap)
        return;
    QHash<QString, qint64> counts;
    const QVariantMap map = stored.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QVariant &value = it.value();
        const int type = value.typeId();
        if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt &&
            type != QMetaType::ULongLong) {
            if (type != QMetaType::Double || value.toDouble() != double(qint64(value.toDouble())))
                return;
        }
        counts.insert(it.key(), value.toLongLong());
    }
    m_counts = counts;
}

FAQUsageStore &FAQUsageStore::shared()
{
    static FAQUsageStore *store = new FAQUsageStore(*PlatformServices::defaults().standardPreferences);
    return *store;
}

void FAQUsageStore::increment(const FAQEntry &entry)
{
    m_counts[entry.id] += 1;
    QVariantMap map;
    for (auto it = m_counts.begin(); it != m_counts.end(); ++it)
        map.insert(it.key(), it.value());
    m_preferences.setValue(key, map);
    emit countsChanged();
}

QStringList FAQUsageStore::words(const QString &text)
{
    QStringList pieces;
    QString current;
    const QString lower = text.toLower();
    // Walks whole code points rather than UTF-16 units, so a letter stored as a surrogate pair is
    // tested as one character. An apostrophe splits, so "don't" gives "don" and "t".
    for (const char32_t c : lower.toUcs4()) {
        if (isWordCharacter(c)) {
            current += QString::fromUcs4(&c, 1);
        } else if (!current.isEmpty()) {
            pieces.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

QSet<QString> FAQUsageStore::tokens(const QString &text)
{
    QSet<QString> result;
    for (const QString &word : words(text))
        if (graphemeCount(word) > 2 && !stopWords().contains(word))
            result.insert(word);
    return result;
}

// Needs at least two shared tokens and a score of at least 0.5, measured against the smaller set.
// With 3 prompt tokens, 5 question tokens and 2 shared, the score is 2/3 and passes; with 5, 6 and
// 2 it is 0.4 and fails. On equal scores the earlier entry stays.
std::optional<FAQEntry> FAQUsageStore::bestMatch(const QString &prompt, const QList<FAQEntry> &entries) const
{
    const QSet<QString> promptTokens = tokens(prompt);
    if (promptTokens.size() < 2)
        return std::nullopt;
    std::optional<FAQEntry> best;
    double bestScore = 0;
    for (const FAQEntry &entry : entries) {
        const QSet<QString> question = tokens(entry.question);
        if (question.isEmpty())
            continue;
        // intersect changes the set it is called on, so it works on a copy and the prompt's tokens
        // survive for the next entry.
        const qsizetype overlap = QSet<QString>(promptTokens).intersect(question).size();
        if (overlap < 2)
            continue;
        const double score = double(overlap) / double(std::min(promptTokens.size(), question.size()));
        if (score < 0.5)
            continue;
        if (!best || score > bestScore) {
            best = entry;
            bestScore = score;
        }
    }
    return best;
}

void FAQUsageStore::recordMatch(const QString &prompt, const QList<FAQEntry> &entries)
{
    if (const std::optional<FAQEntry> entry = bestMatch(prompt, entries))
        increment(*entry);
}

QList<FAQEntry> FAQUsageStore::topEntries(int n, const QList<FAQEntry> &entries) const
{
    QList<qsizetype> positions;
    for (qsizetype i = 0; i < entries.size(); ++i)
        positions.append(i);
    // The stable sort keeps catalogue order among equal counts, and an entry never used counts as
    // 0.
    std::stable_sort(positions.begin(), positions.end(), [&](qsizetype a, qsizetype b) {
        return m_counts.value(entries.at(a).id) > m_counts.value(entries.at(b).id);
    });
    QList<FAQEntry> top;
    for (qsizetype i = 0; i < positions.size() && i < n; ++i)
        top.append(entries.at(positions.at(i)));
    return top;
}
