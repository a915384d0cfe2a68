/*
 * Backs the main window's sidebar and content area for QML. One static table gives each tab its
 * title and icon, and the tab lists, title lookup and sidebar rows are read from it, while a
 * switch picks the tab's QML file. Selecting by index or by enum ends in one setter, whose signal
 * refreshes the index, screen and title properties together. Preferences and monitors are either
 * passed in or taken from the shared managers on first use, so default construction alone touches
 * none of them.
 */
#include "Views/Home/MacMainViewModel.h"

#include "Core/Managers/DorvScreen/DorvScreenManager.h"
#include "Core/Managers/Triggers/MacScheduleManager.h"
#include "Core/Managers/Triggers/MacUsageLimitManager.h"
#include "Core/Managers/Triggers/ScrollMonitorManager.h"
#include "Core/Models/AppState.h"
#include "Platform/PlatformServices.h"

#include <QVariantMap>

const QString MacMainViewModel::anonymousUserId = QStringLiteral("anonymous");

namespace {

struct TabRow {
    MacMainViewModel::MacTab tab;
    const char *title;
    const char *icon;
};

// Rows must keep the order of the MacTab enum, because rowOf indexes by the enum's value and
// setSelectedTabIndex by list position. For example, dorvSharing has the value 3 and so must be
// the fourth row.
const TabRow tabTable[] = {
    {MacMainViewModel::MacTab::home, "Home", "house.fill"},
    {MacMainViewModel::MacTab::dorvColor, "Dorv Color", "paintpalette.fill"},
    {MacMainViewModel::MacTab::dorvScreen, "Dorv Screen", "desktopcomputer.slash"},
    {MacMainViewModel::MacTab::dorvSharing, "Dorv Sharing", "eye.slash"},
    {MacMainViewModel::MacTab::noiseSuppression, "Dorv Noise", "waveform.badge.mic"},
    {MacMainViewModel::MacTab::dorvVoice, "Dorv Voice", "speaker.wave.3.fill"},
    {MacMainViewModel::MacTab::dorvOutput, "Dorv Output", "hifispeaker.and.homepod"},
    {MacMainViewModel::MacTab::dorvInput, "Dorv Input", "keyboard"},
    {MacMainViewModel::MacTab::dorvCamera, "Dorv Camera", "video.fill"},
    {MacMainViewModel::MacTab::help, "Help", "bubble.left.and.bubble.right"},
    {MacMainViewModel::MacTab::settings, "Settings", "gearshape.fill"},
};

const TabRow &rowOf(MacMainViewModel::MacTab tab)
{
    return tabTable[int(tab)];
}

// The triggers are wrapped in lambdas, so their managers are asked for only when each trigger is
// called. The eye break manager is fetched here because its state is queried before it is started.
MacMainViewModel::BackgroundMonitors sharedMonitors()
{
    MacMainViewModel::BackgroundMonitors monitors;
    monitors.eyeBreaks = &DorvScreenManager::shared();
    monitors.startScheduleMonitoring = [] { MacScheduleManager::shared().startMonitoring(); };
    monitors.startScrollMonitoring = [] { ScrollMonitorManager::shared().startMonitoring(); };
    monitors.startUsageMonitoring = [] { MacUsageLimitManager::shared().startMonitoring(); };
    return monitors;
}

} // namespace

MacMainViewModel::MacMainViewModel(QObject *parent) : QObject(parent) {}

MacMainViewModel::MacMainViewModel(Services services, QObject *parent) : QObject(parent), m_services(std::move(services))
{
}

MacMainViewModel::~MacMainViewModel() = default;

MacMainViewModel::Services &MacMainViewModel::services()
{
    // Services holds a reference and so cannot be assigned; emplace builds it in place, once, and
    // later calls return the same object.
    if (!m_services)
        m_services.emplace(Services{*PlatformServices::defaults().standardPreferences, sharedMonitors()});
    return *m_services;
}

QString MacMainViewModel::rawValue(MacTab tab)
{
    return QString::fromUtf8(rowOf(tab).title);
}

// The comparison is case-sensitive and the first match wins, so titles in the table must stay
// distinct.
std::optional<MacMainViewModel::MacTab> MacMainViewModel::tab(const QString &rawValue)
{
    for (const TabRow &row : tabTable)
        if (rawValue == QString::fromUtf8(row.title))
            return row.tab;
    return std::nullopt;
}

QString MacMainViewModel::icon(MacTab tab)
{
    return QString::fromUtf8(rowOf(tab).icon);
}

const QList<MacMainViewModel::MacTab> &MacMainViewModel::allCases()
{
    static const QList<MacTab> cases = [] {
        QList<MacTab> list;
        for (const TabRow &row : tabTable)
            list.append(row.tab);
        return list;
    }();
    return cases;
}

const QList<MacMainViewModel::MacTab> &MacMainViewModel::sidebarTabs()
{
    static const QList<MacTab> tabs = [] {
        QList<MacTab> list;
        // Sidebar positions are not tab indexes: with the noise tab left out, Dorv Voice sits at
        // position 4 but is tab 5. The left-out tabs can still be selected by index.
        for (const MacTab tab : allCases())
            if (tab != MacTab::noiseSuppression && tab != MacTab::dorvCamera)
                list.append(tab);
        return list;
    }();
    return tabs;
}

QString MacMainViewModel::screenSource(MacTab tab)
{
    switch (tab) {
    case MacTab::home:
        return QStringLiteral("MacHomeView.qml");
    case MacTab::settings:
        return QStringLiteral("MacSettingsView.qml");
    case MacTab::help:
        return QStringLiteral("ChatView.qml");
    case MacTab::dorvColor:
        return QStringLiteral("DorvColorSettingsView.qml");
    case MacTab::dorvInput:
        return QStringLiteral("DorvInputSettingsView.qml");
    case MacTab::noiseSuppression:
        return QStringLiteral("DorvNoiseSettingsView.qml");
    case MacTab::dorvCamera:
        return QStringLiteral("DorvCameraSettingsView.qml");
    case MacTab::dorvOutput:
        return QStringLiteral("DorvOutputSettingsView.qml");
    case MacTab::dorvVoice:
        return QStringLiteral("DorvVoiceSettingsView.qml");
    case MacTab::dorvScreen:
        return QStringLiteral("DorvScreenSettingsView.qml");
    case MacTab::dorvSharing:
        return QStringLiteral("DorvSharingSettingsView.qml");
    // Every declared tab has its own case above, so this catches a tab added to the enum without
    // one.
    default:
        return QStringLiteral("FeaturePlaceholderView.qml");
    }
}

void MacMainViewModel::setSelectedTab(MacTab tab)
{
    // Staying silent on an unchanged value lets a two-way QML binding settle.
    if (m_selectedTab == tab)
        return;
    m_selectedTab = tab;
    emit selectedTabChanged();
}

void MacMainViewModel::setHomeEnvironment(QObject *environment)
{
    if (m_homeEnvironment == environment)
        return;
    // The pointer is stored without taking ownership, so the owner must keep the object alive
    // while it is set here.
    m_homeEnvironment = environment;
    emit homeEnvironmentChanged();
}

void MacMainViewModel::setSelectedTabIndex(int index)
{
    // An index outside 0 to 10 leaves the selection as it is and emits nothing.
    if (index >= 0 && index < allCases().size())
        setSelectedTab(allCases().at(index));
}

QVariantList MacMainViewModel::sidebarRows() const
{
    QVariantList rows;
    for (const MacTab tab : sidebarTabs()) {
        const QString title = rawValue(tab);
        // Each row carries its tab's index, which QML can write back to selectedTab. The badge
        // depends on the title's text, so renaming that tab in the table would drop it.
        rows.append(QVariantMap{{QStringLiteral("tab"), int(tab)},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("icon"), icon(tab)},
                                {QStringLiteral("badge"),
                                 title == QStringLiteral("Dorv Sharing") ? QStringLiteral("BETA") : QString()},
                                {QStringLiteral("childLock"), tab == MacTab::dorvInput}});
    }
    return rows;
}

QString MacMainViewModel::helpUserId() const
{
    // The first use may have to fill m_services, which a const method cannot do directly.
    auto *self = const_cast<MacMainViewModel *>(this);
    if (const auto user = loadStoredCurrentUser(self->services().standardPreferences))
        return user->id;
    return anonymousUserId;
}

void MacMainViewModel::startBackgroundMonitors()
{
    const BackgroundMonitors &m = services().monitors;
    if (m.eyeBreaks && m.eyeBreaks->isEnabled() &&
        !(m.eyeBreaks->isRunning() || m.eyeBreaks->isPaused() || m.eyeBreaks->isBreakActive()))
        m.eyeBreaks->start();
    // Calling an empty std::function throws, so unset triggers are skipped and a partial set of
    // monitors can be passed in.
    for (const auto &start : {m.startScheduleMonitoring, m.startScrollMonitoring, m.startUsageMonitoring})
        if (start)
            start();
}
