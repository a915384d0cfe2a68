#pragma once

#include "Assistant/ChatRecords.h"

#include <QHash>
#include <QObject>
#include <QSet>

class Preferences;

// How often each help entry was used on this device: chosen in the question list, or matched
// by a typed prompt's words. Ranks entries by these counts.
class FAQUsageStore : public QObject {
    Q_OBJECT

public:
    static const QString key;

    explicit FAQUsageStore(Preferences &preferences, QObject *parent = nullptr);
    static FAQUsageStore &shared();

    const QHash<QString, qint64> &counts() const { return m_counts; }
    void increment(const FAQEntry &entry);
    void recordMatch(const QString &prompt, const QList<FAQEntry> &entries);
    std::optional<FAQEntry> bestMatch(const QString &prompt, const QList<FAQEntry> &entries) const;
    QList<FAQEntry> topEntries(int n, const QList<FAQEntry> &entries) const;
    static QSet<QString> tokens(const QString &text);
    // Lower-cased words split at every character that is not a letter, mark or number.
    static QStringList words(const QString &text);

signals:
    void countsChanged();

private:
    Preferences &m_preferences;
    QHash<QString, qint64> m_counts;
};
