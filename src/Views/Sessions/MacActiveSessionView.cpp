/*
 * Backs the detail sheet of a running session and the nested sheet that adds apps and websites to
 * it. A one-second timer copies the clock into `m_now`, and remaining time and progress are
 * computed from that stored time. The lists are built on each read by merging the engine's live
 * session, found by the record's id, with the record, so a change in the sources only needs a
 * signal. The add sheet is created on opening, filled with the displayed lists, and dropped after
 * adding or cancelling; a shared flag keeps its late scan results out.
 */
#include "Views/Sessions/MacActiveSessionView.h"

#include "Core/Managers/Enforcement/WebsiteNormalizer.h"
#include "Core/Services/Logger.h"
#include "Platform/Desktop/InstalledApplications.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Views/Home/HomeSources.h"
#include "Views/Home/SessionCards.h"

#include <QElapsedTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace {

bool isPhoneSessionEntry(const QString &bundleIdentifier) { return bundleIdentifier.startsWith(QStringLiteral("dorved.")); }

QString appIconAddress(const QString &path)
{
    return QStringLiteral("image://appicon/") + QString::fromLatin1(QUrl::toPercentEncoding(path));
}

// The live list first, then the record's entries the live list lacks.
QStringList liveThenRecorded(const QStringList &live, const QStringList &recorded)
{
    QStringList result = live;
    for (const QString &entry : recorded) {
        // Tests against `live`, so live [a, b] with recorded [b, c] gives [a, b, c]. A repeat
        // inside either list is kept.
        if (!live.contains(entry))
            result.append(entry);
    }
    return result;
}

} // namespace

QString timeLeftString(double seconds)
{
    // A negative time counts as 0 and reads "00:00".
    const qint64 s = std::max<qint64>(wholeSeconds(seconds), 0);
    if (s < 3600)
        return QString::asprintf("%02lld:%02lld", (s % 3600) / 60, s % 60);
    // For 3725 seconds: 3725 / 3600 = 1, the rest 125 / 60 = 2, and 3725 % 60 = 5, giving
    // "01:02:05".
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

QString countText(qint64 count, const QString &noun, const QString &plural)
{
    // Only exactly 1 takes the singular, so 0 reads "0 apps".
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? noun : plural);
}

QString capitalizedFirstLetter(const QString &text)
{
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1);
}

// MacAddToSessionViewModel

MacAddToSessionViewModel::MacAddToSessionViewModel(QObject *parent)
    : MacAddToSessionViewModel(defaultAppsLoader(), parent)
{
}

MacAddToSessionViewModel::MacAddToSessionViewModel(InstalledAppsLoader loader, QObject *parent)
    : QObject(parent), m_loader(std::move(loader))
{
}

// The loader's callback may outlive this object and tests the flag before it touches any member.
MacAddToSessionViewModel::~MacAddToSessionViewModel() { *m_shown = false; }

QStringList MacAddToSessionViewModel::existingAppsList() const { return QStringList(m_existingApps.cbegin(), m_existingApps.cend()); }

void MacAddToSessionViewModel::setExistingApps(const QStringList &apps)
{
    m_existingApps = QSet<QString>(apps.cbegin(), apps.cend());
    // An app the session now blocks cannot stay ticked, or `add` would hand it over again;
    // `canAdd` may turn false with it.
    for (const QString &app : apps) {
        if (m_selectedApps.remove(app))
            emit canAddChanged();
    }
    emit rowsChanged();
}

QStringList MacAddToSessionViewModel::existingWebsitesList() const
{
    return QStringList(m_existingWebsites.cbegin(), m_existingWebsites.cend());
}

void MacAddToSessionViewModel::setExistingWebsites(const QStringList &websites)
{
    m_existingWebsites = QSet<QString>(websites.cbegin(), websites.cend());
    emit existingWebsitesChanged();
}

void MacAddToSessionViewModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    // The filtered rows are computed on read from the search text, so views must be told to read
    // them again.
    emit rowsChanged();
}

void MacAddToSessionViewModel::setNewWebsite(const QString &text)
{
    if (text == m_newWebsite)
        return;
    m_newWebsite = text;
    emit newWebsiteChanged();
    // The message belongs to the entry that was refused, so any edit of the field withdraws it.
    setErrorMessage(QString());
}

QString MacAddToSessionViewModel::placeholder() const
{
    return QStringLiteral("Enter website URL (e.g., %1)").arg(WebsiteNormalizer::example());
}

QList<MacAppInfo> MacAddToSessionViewModel::filteredApps() const { return filterApps(m_installedApps, m_searchText); }

QVariantList MacAddToSessionViewModel::filteredAppRows() const
{
    QVariantList rows;
    for (const MacAppInfo &app : filteredApps()) {
        QVariantMap row = appRow(app);
        row.insert(QStringLiteral("isExisting"), m_existingApps.contains(app.bundleIdentifier));
        row.insert(QStringLiteral("isSelected"), m_selectedApps.contains(app.bundleIdentifier));
        rows.append(row);
    }
    return rows;
}

void MacAddToSessionViewModel::loadApps()
{
    // `m_scanStarted` is not reset, so a scan that found no apps is not repeated either.
    if (!m_installedApps.isEmpty() || m_scanStarted)
        return;
    m_scanStarted = true;
    Logger::info(QString::fromUtf8("[AddToSession] Loading installed apps…"), QStringLiteral("body"));
    if (!m_loader)
        return;
    // Shared with the callback, which may run after this method has returned.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // Held weakly so that the callback does not keep the flag alive: destroying the sheet makes
    // `lock` return null, while `disappear` leaves the flag readable as false. Both cases must be
    // ruled out before `this` is used.
    std::weak_ptr<bool> shown = m_shown;
    m_loader([this, shown, started](QList<MacAppInfo> apps) {
        const std::shared_ptr<bool> alive = shown.lock();
        if (!alive || !*alive)
            return;
        m_installedApps = std::move(apps);
        m_isLoadingApps = false;
        Logger::info(QStringLiteral("[AddToSession] Loaded %1 apps in %2s")
                         .arg(m_installedApps.size())
                         .arg(double(started->elapsed()) / 1000.0, 0, 'f', 1),
                     QStringLiteral("body"));
        // Carries the new `isLoadingApps`; the rows have their own signal.
        emit installedAppsChanged();
        emit rowsChanged();
    });
}

void MacAddToSessionViewModel::toggleApp(const QString &bundleIdentifier)
{
    if (m_existingApps.contains(bundleIdentifier))
        return;
    // `remove` returns false when the app was not ticked, which is the case where it has to be
    // inserted.
    if (!m_selectedApps.remove(bundleIdentifier))
        m_selectedApps.insert(bundleIdentifier);
    emit rowsChanged();
    emit canAddChanged();
}

void MacAddToSessionViewModel::addWebsite()
{
    const std::optional<QString> website = WebsiteNormalizer::normalized(m_newWebsite);
    if (!website) {
        setErrorMessage(WebsiteNormalizer::refusedMessage());
        return;
    }
    // A website the session or this sheet already has is passed over without a message, and the
    // field is still emptied below.
    if (!m_existingWebsites.contains(*website) && !m_addedWebsites.contains(*website)) {
        m_addedWebsites.append(*website);
        emit addedWebsitesChanged();
        emit canAddChanged();
    }
    setNewWebsite(QString());
}

void MacAddToSessionViewModel::removeWebsite(const QString &website)
{
    // Signals go out only when an entry was really removed.
    if (m_addedWebsites.removeAll(website) > 0) {
        emit addedWebsitesChanged();
        emit canAddChanged();
    }
}

void MacAddToSessionViewModel::add()
{
    if (!canAdd())
        return;
    // The apps come from a set, so their order is unspecified; the websites keep the order in
    // which they were added. The selections stay as they are, since closing is left to the
    // receiver.
    emit addRequested(QStringList(m_selectedApps.cbegin(), m_selectedApps.cend()), m_addedWebsites);
}

void MacAddToSessionViewModel::cancel() { emit dismissRequested(); }

// Final for this object: nothing here sets the flag back to true, so each opening needs a new
// model.
void MacAddToSessionViewModel::disappear() { *m_shown = false; }

void MacAddToSessionViewModel::setErrorMessage(const QString &message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

// MacActiveSessionViewModel

MacActiveSessionViewModel::MacActiveSessionViewModel(MacActiveSessionDetail detail, const Services &services,
                                                     QObject *parent)
    : QObject(parent), m_detail(std::move(detail)), m_services(services), m_now(services.clock.now())
{
    // The lists are not cached, so passing the signal on is enough to make views rebuild them.
    connect(&m_services.sources, &HomeSources::changed, this, &MacActiveSessionViewModel::contentChanged);
    m_timer = m_services.mainLoop.repeating(std::chrono::seconds(1), [this] { onTick(); });
}

MacActiveSessionViewModel::~MacActiveSessionViewModel()
{
    // The timer's callback captures `this`, so it must not fire after destruction.
    if (m_timer)
        m_timer->cancel();
}

double MacActiveSessionViewModel::remainingSeconds() const
{
    // Measured from `m_now` rather than the clock, so that all values read between two ticks
    // agree. Past the end it stays at 0.
    return std::max(0.0, double(m_now.msecsTo(m_detail.endTime)) / 1000.0);
}

double MacActiveSessionViewModel::progress() const
{
    const double total = double(m_detail.startTime.msecsTo(m_detail.endTime)) / 1000.0;
    // Covers an end at or before the start, and an invalid date, for which `msecsTo` returns 0;
    // the division below needs a positive total.
    if (!(total > 0))
        return 0;
    // From 10:00 to 11:00 at 10:15 this is 900 / 3600 = 0.25.
    const double value = double(m_detail.startTime.msecsTo(m_now)) / 1000.0 / total;
    // `std::clamp` would let a NaN through.
    if (std::isnan(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

QStringList MacActiveSessionViewModel::displayedApps() const
{
    QStringList live;
    // Kept in a local because `found` points into this map.
    const QMap<QUuid, MacDorvingSession> sessions = m_services.sources.macCurrentSessions();
    const auto found = sessions.constFind(m_detail.id);
    if (found != sessions.cend()) {
        for (const QString &app : found->dorvedApps) {
            // The live session can mix phone tokens with Mac bundle identifiers; the tokens name
            // no Mac app and are left out.
            if (!isPhoneSessionEntry(app))
                live.append(app);
        }
    }
    // With no live session under this id, `live` is empty and the record's list is shown alone.
    return liveThenRecorded(live, m_detail.dorvedApps);
}

QVariantList MacActiveSessionViewModel::displayedAppRows() const
{
    QVariantList rows;
    for (const QString &app : displayedApps()) {
        const NameAndIcon shown = appNameAndIcon(app);
        rows.append(QVariantMap{{QStringLiteral("bundleIdentifier"), app},
                                {QStringLiteral("name"), shown.name},
                                {QStringLiteral("icon"), shown.icon.value_or(QString())}});
    }
    return rows;
}

QStringList MacActiveSessionViewModel::displayedWebsites() const
{
    QStringList live;
    const QMap<QUuid, MacDorvingSession> sessions = m_services.sources.macCurrentSessions();
    const auto found = sessions.constFind(m_detail.id);
    if (found != sessions.cend())
        live = found->dorvedWebsites;
    return liveThenRecorded(live, m_detail.dorvedWebsites);
}

QString MacActiveSessionViewModel::websitesNotBlocked() const
{
    const QMap<QUuid, MacDorvingSession> sessions = m_services.sources.macCurrentSessions();
    const auto found = sessions.constFind(m_detail.id);
    // Looks at the live session only: websites known just from the record, such as those of a
    // phone session, give no warning.
    if (found == sessions.cend() || found->dorvedWebsites.isEmpty())
        return {};
    return m_services.sources.websitesNotBlockedText();
}

bool MacActiveSessionViewModel::showsMacGroup() const
{
    return !displayedApps().isEmpty() || !displayedWebsites().isEmpty();
}

bool MacActiveSessionViewModel::showsPhoneGroup() const
{
    return m_detail.iosAppCount > 0 || m_detail.iosWebsiteCount > 0 || m_detail.iosCategoryCount > 0;
}

bool MacActiveSessionViewModel::hasListContent() const
{
    // An empty session still counts as having content when adding is possible, so the way to add
    // stays reachable.
    return showsMacGroup() || showsPhoneGroup() || canAddContent();
}

QVariantList MacActiveSessionViewModel::phoneRows() const
{
    QVariantList rows;
    auto row = [&rows](int count, const char *icon, const char *noun, const char *plural) {
        // A zero count gets no row: 3 apps, 0 categories and 1 website give "3 apps" and "1
        // website".
        if (count >= 1)
            rows.append(QVariantMap{{QStringLiteral("icon"), QString::fromLatin1(icon)},
                                    {QStringLiteral("text"), countText(count, QString::fromLatin1(noun),
                                                                       QString::fromLatin1(plural))}});
    };
    row(m_detail.iosAppCount, "app.fill", "app", "apps");
    row(m_detail.iosCategoryCount, "square.grid.2x2.fill", "category", "categories");
    row(m_detail.iosWebsiteCount, "globe", "website", "websites");
    return rows;
}

MacActiveSessionViewModel::NameAndIcon MacActiveSessionViewModel::appNameAndIcon(const QString &bundleIdentifier) const
{
    // Tries three sources in order: the workspace, the desktop entries, then a name made from the
    // identifier itself, which has no icon.
    if (const std::optional<QString> path = m_services.workspace.urlForApplication(bundleIdentifier)) {
        return {Workspace::displayName(*path).remove(QStringLiteral(".app")), appIconAddress(*path)};
    }
    if (m_services.entries) {
        for (const InstalledApplication &entry : m_services.entries->installedApplications()) {
            if (entry.bundleIdentifier == bundleIdentifier) {
                std::optional<QString> icon;
                if (entry.iconPath)
                    icon = appIconAddress(*entry.iconPath);
                return {entry.name, icon};
            }
        }
    }
    // "com.example.notes" gives "Notes". Skipping empty parts lets a trailing dot do no harm; an
    // identifier that is empty or only dots is returned unchanged below.
    const QStringList parts = bundleIdentifier.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {bundleIdentifier, std::nullopt};
    return {capitalizedFirstLetter(parts.last()), std::nullopt};
}

void MacActiveSessionViewModel::setShowingAddContent(bool showing)
{
    if (showing == showingAddContent())
        return;
    if (showing) {
        // Without an `onAddContent` closure the request is dropped and no signal is sent.
        if (!canAddContent())
            return;
        auto *sheet = new MacAddToSessionViewModel(m_services.loader, this);
        // A snapshot of the merged lists at opening, so apps and websites already shown cannot be
        // added twice.
        sheet->setExistingApps(displayedApps());
        sheet->setExistingWebsites(displayedWebsites());
        connect(sheet, &MacAddToSessionViewModel::addRequested, this,
                [this](const QStringList &apps, const QStringList &websites) {
                    // The closure runs before the sheet closes, while the sheet that sent the
                    // lists still exists.
                    if (m_detail.onAddContent)
                        m_detail.onAddContent(apps, websites);
                    setShowingAddContent(false);
                });
        connect(sheet, &MacAddToSessionViewModel::dismissRequested, this, [this] { setShowingAddContent(false); });
        m_addContent = sheet;
    } else {
        MacAddToSessionViewModel *sheet = m_addContent;
        // Cleared first, so `showingAddContent` is already false when the signal below goes out.
        m_addContent = nullptr;
        sheet->disappear();
        // This can run inside a signal the sheet itself is emitting, from `add` or `cancel`, so
        // deleting it at once would destroy the sender in mid-call.
        sheet->deleteLater();
    }
    emit showingAddContentChanged();
}

QObject *MacActiveSessionViewModel::addContentModel() const { return m_addContent; }

void MacActiveSessionViewModel::extend()
{
    // Calling an empty `std::function` throws, so an absent closure makes this a no-op.
    if (m_detail.onExtend)
        m_detail.onExtend();
}

void MacActiveSessionViewModel::stop()
{
    if (m_detail.onStop)
        m_detail.onStop();
}

void MacActiveSessionViewModel::close() { emit dismissRequested(); }

void MacActiveSessionViewModel::onTick()
{
    // Must come before `tick`, whose listeners read values derived from `m_now`.
    m_now = m_services.clock.now();
    emit tick();
    // Ticks need not land exactly on the end time, hence `>=`. The flag keeps this request to a
    // single one, and the countdown then rests at 0.
    if (!m_closedAtEnd && m_now >= m_detail.endTime) {
        m_closedAtEnd = true;
        if (m_timer)
            m_timer->cancel();
        emit dismissRequested();
    }
}
