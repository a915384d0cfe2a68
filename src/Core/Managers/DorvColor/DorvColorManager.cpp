/*
 * Grays the displays and gives them their colours back, on request or when the schedule's window
 * opens and closes. Each way on saves a display's transfer tables, writes their gray version and
 * then sets the system filter; each way off restores the system's tables and forgets the saved
 * ones. The saved tables are the shared state to protect: they must be read before the first gray
 * table is written. Timers and callbacks hold a weak reference to m_alive, which expires with the
 * manager, so a late one does nothing.
 */
#include "Core/Managers/DorvColor/DorvColorManager.h"

#include "Core/Models/JsonCoding.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Calendar.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/Preferences.h"
#include "Platform/Session/SessionFeatures.h"

#include <QCoreApplication>
#include <algorithm>

DorvColorManager::DorvColorManager(Services services, QObject *parent)
    : QObject(parent), m_services(services), m_filter(services.filter.functions())
{
    // Set directly, without a signal, as nobody can be connected yet.
    if (m_filter.getCategoryEnabled)
        m_isGrayscale = isAvailable() && m_filter.getCategoryEnabled(colorFilterCategory);
    // The default comes first because loadSchedule leaves the schedule alone when nothing usable
    // is stored.
    m_schedule = DorvColorSchedule::defaultSchedule(Calendar::current(m_services.clock), m_services.clock.now());
    loadSchedule();
    observeWake();
    std::weak_ptr<bool> alive = m_alive;
    m_services.displays.setReconfigurationHandler(
        [this, alive](DisplayTransferTables::DisplayId display, quint32 flags) {
            if (alive.lock())
                displayReconfigurationCallback(display, flags);
        });
    // A stored schedule that is enabled has already started the timer through setSchedule;
    // starting it again just replaces it.
    if (m_schedule.isEnabled)
        startScheduleTimer();
}

DorvColorManager::~DorvColorManager()
{
    *m_alive = false;
    m_services.displays.setReconfigurationHandler(nullptr);
    if (m_services.workspace && m_wakeToken)
        m_services.workspace->removeObserver(m_wakeToken);
}

DorvColorManager &DorvColorManager::shared()
{
    static DorvColorManager *instance = [] {
        PlatformServices &s = PlatformServices::defaults();
        auto *manager = new DorvColorManager({*s.standardPreferences, *s.clock, *s.mainLoop, s.workspace,
                                              *s.displayTransferTables, *s.colorFilter, s.session});
        // The shared manager is never deleted, so its destructor cannot be relied on to clean up;
        // the quit signal restores the displays instead. The connection is made only if the
        // application object exists at the first call.
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, manager,
                             &DorvColorManager::restoreDisplays);
        return manager;
    }();
    return *instance;
}

QString DorvColorManager::sessionLimitation() const
{
    return m_services.session ? ::sessionLimitation(m_services.session->description(), SessionFeature::grayscale)
                              : QString();
}

void DorvColorManager::setIsGrayscale(bool isGrayscale)
{
    if (m_isGrayscale == isGrayscale)
        return;
    m_isGrayscale = isGrayscale;
    emit isGrayscaleChanged();
}

void DorvColorManager::setScheduleActive(bool active)
{
    if (m_isScheduleActive == active)
        return;
    m_isScheduleActive = active;
    emit isScheduleActiveChanged();
}

void DorvColorManager::setSchedule(const DorvColorSchedule &schedule)
{
    // There is no check for an equal schedule: each call notifies, saves and restarts the check.
    // Listeners run before the new record is stored.
    m_schedule = schedule;
    emit scheduleChanged();
    scheduleDidChange();
}

void DorvColorManager::setGrayscale(bool on)
{
    // Only switching on is refused; switching off stays possible in every session.
    if (on && !isAvailable())
        return;
    if (on) {
        applyGrayscaleGammaTables();
        // The type is set before the filter is enabled, so it comes on as grayscale.
        if (m_filter.setType)
            m_filter.setType(colorFilterCategory, grayscaleType);
        if (m_filter.setCategoryEnabled)
            m_filter.setCategoryEnabled(colorFilterCategory, true);
        setIsGrayscale(true);
    } else {
        switchOff();
    }
}

void DorvColorManager::switchOff()
{
    m_services.displays.restoreSystemSettings();
    // Cleared so that the next graying reads the tables afresh instead of using ones from before
    // this restore.
    m_originalGammaTables.clear();
    if (m_filter.setType)
        m_filter.setType(colorFilterCategory, grayscaleType);
    if (m_filter.setCategoryEnabled)
        m_filter.setCategoryEnabled(colorFilterCategory, false);
    setIsGrayscale(false);
}

// Acts only when the window opens or closes, not on each check. If the user turns gray off by hand
// inside the window, m_isScheduleActive stays true and later checks return early, so the colours
// stay. Gray turned on by hand outside a window is likewise left alone.
void DorvColorManager::checkSchedule()
{
    const bool inWindow = isAvailable() && m_schedule.isEnabled &&
                          m_schedule.isActive(m_services.clock.now(), Calendar::current(m_services.clock));
    if (inWindow) {
        if (m_isScheduleActive)
            return;
        setScheduleActive(true);
        applyGrayscaleGammaTables();
        if (m_filter.setType)
            m_filter.setType(colorFilterCategory, grayscaleType);
        if (m_filter.setCategoryEnabled)
            m_filter.setCategoryEnabled(colorFilterCategory, true);
        setIsGrayscale(true);
    } else if (m_isScheduleActive) {
        setScheduleActive(false);
        switchOff();
    }
}

void DorvColorManager::startScheduleTimer()
{
    m_scheduleTimer.reset();
    // Checks at once, so a window already open takes effect without waiting for the first tick.
    // After that a change can be up to 30 s late: with checks at 21:59:45 and 22:00:15, a window
    // opening at 22:00 is noticed 15 s after it opens.
    checkSchedule();
    std::weak_ptr<bool> alive = m_alive;
    m_scheduleTimer = m_services.mainLoop.repeating(scheduleCheckInterval, [this, alive] {
        if (alive.lock())
            checkSchedule();
    });
}

void DorvColorManager::refreshFromFilter()
{
    if (m_filter.getCategoryEnabled)
        setIsGrayscale(isAvailable() && m_filter.getCategoryEnabled(colorFilterCategory));
}

void DorvColorManager::restoreDisplays()
{
    // Both are tested because gray read from the system filter at startup comes with no saved
    // tables.
    if (!m_isGrayscale && m_originalGammaTables.empty())
        return;
    // isGrayscale keeps its value here, so a pending task would pass its own test and gray the
    // displays again.
    m_reconfigureTask.reset();
    m_services.displays.restoreSystemSettings();
    m_originalGammaTables.clear();
    if (m_filter.setCategoryEnabled)
        m_filter.setCategoryEnabled(colorFilterCategory, false);
}

bool DorvColorManager::hasPendingReconfigure() const
{
    return m_reconfigureTask && m_reconfigureTask->isActive();
}

void DorvColorManager::loadSchedule()
{
    const std::optional<QByteArray> data = m_services.preferences.data(scheduleKey);
    if (!data)
        return;
    // Going through setSchedule also writes the record back and starts the timer if it is enabled.
    if (const std::optional<DorvColorSchedule> stored = Json::tryDecode<DorvColorSchedule>(*data))
        setSchedule(*stored);
}

void DorvColorManager::scheduleDidChange()
{
    m_services.preferences.setData(scheduleKey, Json::serialize(m_schedule.toJson()));
    if (m_schedule.isEnabled) {
        startScheduleTimer();
        return;
    }
    m_scheduleTimer.reset();
    // Only gray that the schedule began is ended; gray set by hand with no window active stays.
    if (m_isScheduleActive) {
        setScheduleActive(false);
        switchOff();
    }
}

void DorvColorManager::observeWake()
{
    if (!m_services.workspace)
        return;
    std::weak_ptr<bool> alive = m_alive;
    // A window may have opened or closed during sleep. The token is kept for the destructor to
    // remove the observer.
    m_wakeToken = m_services.workspace->addObserver(Workspace::Event::DidWake,
                                                    [this, alive](const std::optional<RunningApplication> &) {
                                                        if (alive.lock())
                                                            checkSchedule();
                                                    });
}

void DorvColorManager::applyGrayscaleGammaTables()
{
    for (const DisplayTransferTables::DisplayId display : m_services.displays.activeDisplays(maxDisplays)) {
        // Saving must come before writing, display by display. Displays already saved are skipped
        // there, so repeated calls compute the same gray.
        saveOriginalGammaTable(display);
        setGrayGammaTable(display);
    }
}

void DorvColorManager::saveOriginalGammaTable(DisplayTransferTables::DisplayId display)
{
    // A second read would return the gray table and lose the original colours.
    if (m_originalGammaTables.count(display))
        return;
    const std::optional<TransferTable> table = m_services.displays.readTable(display);
    // A table of another size than the display's, or one that is not a ramp within 0 to 1
    // (an X server's uninitialised gamma), is taken as unreadable.
    if (!table || !table->isWellFormed() || table->size() != m_services.displays.tableSize(display))
        return;
    m_originalGammaTables[display] = *table;
}

TransferTable DorvColorManager::grayTable(const std::optional<TransferTable> &saved, int size)
{
    // A display that reports size 0 gets a ramp of 256 entries.
    if (!saved)
        return TransferTable::identity(size > 0 ? size : gammaTableSize);
    std::vector<float> gray(saved->red.size());
    for (size_t i = 0; i < gray.size(); ++i) {
        // The weights add up to 1, so neutral entries keep their level. Red 0.8, green 0.6 and
        // blue 0.4 give 0.170 + 0.429 + 0.029, about 0.628, for all three channels. The cap below
        // catches rounding just above 1.
        const float y = 0.2126f * saved->red[i] + 0.7152f * saved->green[i] + 0.0722f * saved->blue[i];
        gray[i] = std::min(y, 1.0f);
    }
    return {gray, gray, gray};
}

void DorvColorManager::setGrayGammaTable(DisplayTransferTables::DisplayId display)
{
    const auto saved = m_originalGammaTables.find(display);
    const TransferTable gray =
        grayTable(saved == m_originalGammaTables.end() ? std::nullopt : std::optional<TransferTable>(saved->second),
                  m_services.displays.tableSize(display));
    m_services.displays.writeTable(display, gray);
}

void DorvColorManager::displayReconfigurationCallback(DisplayTransferTables::DisplayId, quint32 flags)
{
    // The notice that a change is beginning is ignored. The others are posted to the main loop, so
    // no tables are written inside the callback.
    if (flags & DisplayTransferTables::beginConfigurationFlag)
        return;
    std::weak_ptr<bool> alive = m_alive;
    m_services.mainLoop.post([this, alive] {
        if (alive.lock())
            handleDisplayReconfiguration();
    });
}

void DorvColorManager::handleDisplayReconfiguration()
{
    if (!m_isGrayscale)
        return;
    // Dropping the earlier task restarts the wait: changes at 0, 0.4 and 0.9 s lead to one graying
    // at 1.9 s.
    m_reconfigureTask.reset();
    std::weak_ptr<bool> alive = m_alive;
    m_reconfigureTask = m_services.mainLoop.postAfter(reconfigureDelay, [this, alive] {
        // Gray may have been switched off during the wait.
        if (!alive.lock() || !m_isGrayscale)
            return;
        // Displays new to the map are saved now; known ones are grayed from their first saved
        // tables.
        applyGrayscaleGammaTables();
        // Turned off and on again because the filter may already be enabled, and enabling it alone
        // would then change nothing.
        if (m_filter.setCategoryEnabled)
            m_filter.setCategoryEnabled(colorFilterCategory, false);
        if (m_filter.setType)
            m_filter.setType(colorFilterCategory, grayscaleType);
        if (m_filter.setCategoryEnabled)
            m_filter.setCategoryEnabled(colorFilterCategory, true);
    });
}
