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

const QString FAQRepository::cacheKey = QStringLiteral("chat.faq.cache.v1");
const QUrl FAQRepository::feedUrl = QUrl(QStringLiteral("https://dorv.example/faq.json"));
const QString FAQRepository::supportAddress = QStringLiteral("support@dorv.example");
const QString FAQRepository::bundledCatalogue = QStringLiteral(":/assistant/faq.json");

FAQRepository::FAQRepository(Preferences &preferences, QNetworkAccessManager &network, const Clock &clock, QUrl feed,
                             QObject *parent)
    : QObject(parent), m_preferences(preferences), m_network(network), m_clock(clock), m_feed(std::move(feed))
{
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

void FAQRepository::loadCache()
{
    const ChatDate now = ChatDate::fromDateTime(m_clock.now());
    if (const std::optional<QByteArray> data = m_preferences.data(cacheKey)) {
        try {
            m_entries = FAQEntry::listFromJson(*data, now, ChatDateStyle::secondsSince2001);
            emit entriesChanged();
        } catch (const DecodingError &) {
        }
        return;
    }
    // No feed host answers on Linux: the catalogue that ships with the program is the first copy.
    QFile bundled(bundledCatalogue);
    if (!bundled.open(QIODevice::ReadOnly))
        return;
    try {
        m_entries = FAQEntry::listFromJson(bundled.readAll(), now, ChatDateStyle::iso8601);
    } catch (const DecodingError &) {
        return;
    }
    saveCache(m_entries);
    emit entriesChanged();
}

void FAQRepository::saveCache(const QList<FAQEntry> &entries)
{
    m_preferences.setData(cacheKey, FAQEntry::listToJson(entries, ChatDateStyle::secondsSince2001));
}

void FAQRepository::refresh()
{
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

void FAQRepository::fail(const QString &description)
{
    consoleLog(QStringLiteral("FAQRepository fetch error: ") + description);
    // A failed fetch may be tried again the next time a screen shows the catalogue.
    m_fetchTask = false;
    emit fetchFinished(false);
}

void FAQRepository::finishFetch(QNetworkReply *reply)
{
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0)
        return fail(reply->errorString());
    // Only a success carries the catalogue: an error page that happens to hold a list is not one.
    if (status < 200 || status > 299)
        return fail(QStringLiteral("HTTP status %1").arg(status));
    QList<FAQEntry> entries;
    try {
        entries =
            FAQEntry::listFromJson(reply->readAll(), ChatDate::fromDateTime(m_clock.now()), ChatDateStyle::iso8601);
    } catch (const DecodingError &error) {
        return fail(error.message());
    }
    m_entries = entries;
    emit entriesChanged();
    saveCache(m_entries);
    emit fetchFinished(true);
}
