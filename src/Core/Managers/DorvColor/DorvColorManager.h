#pragma once

#include "Core/Models/DorvColorSchedule.h"
#include "Platform/Desktop/ColorFilter.h"
#include "Platform/Desktop/DisplayTransferTables.h"

#include <QObject>
#include <chrono>
#include <map>
#include <memory>

class Clock;
class DesktopSession;
class MainLoop;
class Preferences;
class Timer;
class Workspace;

// Turns the whole display grayscale and back, by hand or on a daily or weekly window: through
// the system's colour filter where it has one, and always through each display's transfer
// tables, which get the luma of the tables the display had before it was first grayed. Checks
// the schedule every 30 s and after a wake, and grays again 1 s after the last of a burst of
// display changes. Where the session cannot gray the screen, nothing turns it on: the switch,
// the tray and the schedule all leave the colours as they are. Writes nothing to the log. Main
// thread only.
class DorvColorManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isGrayscale READ isGrayscale WRITE setIsGrayscale NOTIFY isGrayscaleChanged)
    Q_PROPERTY(bool isScheduleActive READ isScheduleActive NOTIFY isScheduleActiveChanged)

public:
    struct Services {
        Preferences &preferences;
        Clock &clock;
        MainLoop &mainLoop;
        // Its wake notices run the schedule check; none watches no wake.
        Workspace *workspace = nullptr;
        DisplayTransferTables &displays;
        ColorFilter &filter;
        // None is a session where grayscale works.
        const DesktopSession *session = nullptr;
    };

    static constexpr qint32 colorFilterCategory = 1;
    static constexpr qint32 grayscaleType = 0;
    static constexpr int maxDisplays = 16;
    // The table size used where a display reports none.
    static constexpr int gammaTableSize = 256;
    static constexpr std::chrono::seconds scheduleCheckInterval{30};
    static constexpr std::chrono::seconds reconfigureDelay{1};
    static inline const QString scheduleKey = QStringLiteral("dorvColorSchedule");

    explicit DorvColorManager(Services services, QObject *parent = nullptr);
    ~DorvColorManager() override;

    static DorvColorManager &shared();

    bool isGrayscale() const { return m_isGrayscale; }
    // Why this session cannot gray the screen, in the words of the grayscale tab; empty where it can.
    QString sessionLimitation() const;
    bool isAvailable() const { return sessionLimitation().isEmpty(); }
    // The published value alone; switching the display is setGrayscale's.
    void setIsGrayscale(bool isGrayscale);
    bool isScheduleActive() const { return m_isScheduleActive; }
    const DorvColorSchedule &schedule() const { return m_schedule; }
    // Stores the record, then restarts the schedule check (or stops it and ends a grayscale the
    // schedule made).
    void setSchedule(const DorvColorSchedule &schedule);

    Q_INVOKABLE void setGrayscale(bool on);
    void checkSchedule();
    void startScheduleTimer();
    // What the screen does each time it is shown: `isGrayscale` from the system filter, when
    // the filter can be read (without one the tables' state stays).
    Q_INVOKABLE void refreshFromFilter();
    // Gives the displays their own colours back if they are gray; for the program's quit.
    void restoreDisplays();

    bool hasFilterReader() const { return bool(m_filter.getCategoryEnabled); }
    bool hasScheduleTimer() const { return bool(m_scheduleTimer); }
    bool hasPendingReconfigure() const;
    const std::map<DisplayTransferTables::DisplayId, TransferTable> &originalGammaTables() const
    {
        return m_originalGammaTables;
    }
    // The gray of a display's saved tables (Rec. 709 luma, single precision), or a linear
    // ramp of the display's size when there are none.
    static TransferTable grayTable(const std::optional<TransferTable> &saved, int size);

signals:
    void isGrayscaleChanged();
    void isScheduleActiveChanged();
    void scheduleChanged();

private:
    void loadSchedule();
    void scheduleDidChange();
    void observeWake();
    void applyGrayscaleGammaTables();
    void saveOriginalGammaTable(DisplayTransferTables::DisplayId display);
    void setGrayGammaTable(DisplayTransferTables::DisplayId display);
    void displayReconfigurationCallback(DisplayTransferTables::DisplayId display, quint32 flags);
    void handleDisplayReconfiguration();
    void switchOff();
    void setScheduleActive(bool active);

    Services m_services;
    ColorFilterFunctions m_filter;
    bool m_isGrayscale = false;
    DorvColorSchedule m_schedule;
    bool m_isScheduleActive = false;
    std::unique_ptr<Timer> m_scheduleTimer;
    std::unique_ptr<Timer> m_reconfigureTask;
    std::map<DisplayTransferTables::DisplayId, TransferTable> m_originalGammaTables;
    quint64 m_wakeToken = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
