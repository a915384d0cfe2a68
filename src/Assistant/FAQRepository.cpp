/*
 * Supplies the help entries from three places: the copy in preferences, the catalogue bundled as a
 * resource, and the network feed. Construction loads the stored or bundled list at once, so there
 * can be something to show before any request is made. A call to refresh starts one asynchronous
 * request, whose end replaces the list and the stored copy on success or leaves both untouched on
 * failure. The flag for a bundled list in use follows the entries through each of these steps and
 * decides how a failure is logged.
 */
#include "Assistant/FAQRepository.h"

#include "Core/Models/JsonCoding.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <utility>

const QString FAQRepository::cacheKey = QStringLiteral("chat.faq.cache.v1");
const QUrl FAQRepository::feedUrl = QUrl(QStringLiteral("https://dorv.example/faq.json"));
const QString FAQRepository::supportAddress = QStringLiteral("support@dorv.example");
const QString FAQRepository::bundledCatalogue = QStringLiteral(":/assistant/faq.json");

FAQRepository::FAQRepository(Preferences &preferences, QNetworkAccessManager &network, const Clock &clock, QUrl feed,
                             QObject *parent)
    : QObject(parent), m_preferences(preferences), m_network(network), m_clock(clock), m_feed(std::move(feed))
{
    // Runs before a caller can connect to the new object, so the first entriesChanged goes unheard
    // and users must read entries() once themselves.
    loadCache();
}

FAQRepository &FAQRepository::shared()
{
    static FAQRepository *repository = [] {
        PlatformServices &services = PlatformServices::defaults();
        static QNetworkAccessManager network;
        return new FAQRepository(*services.standardPreferences, network, *services.clock);
    }();
    return *repository;
}

QList<FAQEntry> FAQRepository::readBundled() const
{
    QFile bundled(bundledCatalogue);
    if (!bundled.open(QIODevice::ReadOnly))
        return {};
    try {
        return FAQEntry::listFromJson(bundled.readAll(), ChatDate::fromDateTime(m_clock.now()), ChatDateStyle::iso8601);
    } catch (const DecodingError &) {
        return {};
    }
}

void FAQRepository::loadCache()
{
    const ChatDate now = ChatDate::fromDateTime(m_clock.now());
    if (const std::optional<QByteArray> data = m_preferences.data(cacheKey)) {
        try {
            // The stored copy writes dates as seconds since 2001 while the feed and the bundled
            // file use ISO 8601, so this style must match the one in saveCache.
            m_entries = FAQEntry::listFromJson(*data, now, ChatDateStyle::secondsSince2001);
            // The stored copy may be the bundled list saved by an earlier run, which only a
            // comparison can tell.
            m_bundledInUse = !m_entries.isEmpty() && m_entries == readBundled();
            emit entriesChanged();
        } catch (const DecodingError &) {
        }
        // A stored copy that cannot be decoded also ends here, with the entries unchanged; the
        // bundled list is used only when nothing is stored.
        return;
    }
    // No feed host answers on Linux: the catalogue that ships with the program is the first copy.
    const QList<FAQEntry> bundled = readBundled();
    if (bundled.isEmpty())
        return;
    m_entries = bundled;
    m_bundledInUse = true;
    saveCache(m_entries);
    emit entriesChanged();
}

void FAQRepository::saveCache(const QList<FAQEntry> &entries)
{
    m_preferences.setData(cacheKey, FAQEntry::listToJson(entries, ChatDateStyle::secondsSince2001));
}

void FAQRepository::refresh()
{
    // The flag stays set after a success, so a good fetch is not repeated by this object; only
    // fail clears it.
    if (m_fetchTask)
        return;
    m_fetchTask = true;
    fetch();
}

void FAQRepository::fetch()
{
    QNetworkRequest request(m_feed);
    request.setTransferTimeout(60'000);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finishFetch(reply); });
}

void FAQRepository::fail(const QString &description, bool unreachable)
{
    if (!unreachable || !m_bundledInUse)
        consoleLog(QStringLiteral("FAQRepository fetch error: ") + description);
    else if (!std::exchange(m_toldUnreachable, true))
        consoleLog(
            QStringLiteral("FAQRepository: the catalogue feed at %1 does not answer; the bundled catalogue is shown")
                .arg(m_feed.toDisplayString()));
    // A failed fetch may be tried again the next time a screen shows the catalogue.
    m_fetchTask = false;
    // The flag is already cleared, so a receiver may call refresh directly from this signal.
    emit fetchFinished(false);
}

void FAQRepository::finishFetch(QNetworkReply *reply)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP response the status attribute is missing and reads as 0, which means
    // unreachable. A 404 also sets an error but has a status, so it goes on to the range check
    // below.
    if (reply->error() != QNetworkReply::NoError && status == 0)
        return fail(reply->errorString(), true);
    // Only a success carries the catalogue: an error page that happens to hold a list is not one.
    if (status < 200 || status > 299)
        return fail(QStringLiteral("HTTP status %1").arg(status));
    // Decoded into a local list first, so a malformed body leaves the shown entries and the stored
    // copy as they were.
    QList<FAQEntry> entries;
    try {
        entries =
            FAQEntry::listFromJson(reply->readAll(), ChatDate::fromDateTime(m_clock.now()), ChatDateStyle::iso8601);
    } catch (const DecodingError &error) {
        return fail(error.message());
    }
    m_entries = entries;
    m_bundledInUse = false;
    emit entriesChanged();
    saveCache(m_entries);
    emit fetchFinished(true);
}
