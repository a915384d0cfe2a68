#pragma once

#include "Assistant/ChatRecords.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

class Clock;
class Preferences;
class QNetworkAccessManager;
class QNetworkReply;

// The help catalogue: starts from the stored copy (the bundled catalogue when none is stored),
// fetches the feed when a screen first asks and keeps the last good feed as the stored copy.
// While the bundled catalogue is shown, a feed that cannot be reached is expected (no feed host
// answers on Linux): one quiet line says so once per run, where any other failure is an error.
class FAQRepository : public QObject {
    Q_OBJECT

public:
    static const QString cacheKey;
    // The product's feed, the support address the assistant names and the bundled catalogue.
    static const QUrl feedUrl;
    static const QString supportAddress;
    static const QString bundledCatalogue;

    FAQRepository(Preferences &preferences, QNetworkAccessManager &network, const Clock &clock, QUrl feed = feedUrl,
                  QObject *parent = nullptr);
    static FAQRepository &shared();

    const QList<FAQEntry> &entries() const { return m_entries; }
    // Whether a fetch is under way or has succeeded: while so, refresh does nothing.
    bool hasFetchTask() const { return m_fetchTask; }
    void refresh();
    void loadCache();
    void saveCache(const QList<FAQEntry> &entries);

signals:
    void entriesChanged();
    // After every fetch, good or not; for tests and the screen's progress.
    void fetchFinished(bool succeeded);

private:
    void fetch();
    void finishFetch(QNetworkReply *reply);
    void fail(const QString &description, bool unreachable = false);
    QList<FAQEntry> readBundled() const;

    Preferences &m_preferences;
    QNetworkAccessManager &m_network;
    const Clock &m_clock;
    QUrl m_feed;
    QList<FAQEntry> m_entries;
    bool m_fetchTask = false;
    bool m_bundledInUse = false;
    bool m_toldUnreachable = false;
};
