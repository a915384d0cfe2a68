#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class MainLoop;

// One display's transfer tables: what each channel's input level (index / (size - 1)) comes
// out as, 0 to 1. The three channels have the display's own size.
struct TransferTable {
    std::vector<float> red;
    std::vector<float> green;
    std::vector<float> blue;

    int size() const { return int(red.size()); }
    // Same size on all three channels, each non-decreasing and within 0 to 1.
    bool isWellFormed() const;
    static TransferTable identity(int size);
    bool operator==(const TransferTable &) const = default;
};

// The displays' colour transfer tables. Main thread only.
class DisplayTransferTables {
public:
    using DisplayId = quint32;
    // The flag of the notice sent before a configuration change; the change itself follows
    // without it.
    static constexpr quint32 beginConfigurationFlag = 1;
    // Runs on the main thread for each display a configuration change touched.
    using ReconfigurationHandler = std::function<void(DisplayId display, quint32 flags)>;

    virtual ~DisplayTransferTables() = default;

    // The active displays in the system's order, at most `maxDisplays`; empty when unavailable.
    virtual std::vector<DisplayId> activeDisplays(int maxDisplays) const = 0;
    // Entries per channel of the display's tables; 0 when unknown.
    virtual int tableSize(DisplayId display) const = 0;
    // The display's current tables; none when they cannot be read.
    virtual std::optional<TransferTable> readTable(DisplayId display) const = 0;
    // Installs the tables (of the display's own size); false when refused.
    virtual bool writeTable(DisplayId display, const TransferTable &table) = 0;
    // Gives every display the tables it had before this program first changed them.
    virtual void restoreSystemSettings() = 0;
    // Replaces the handler; none stops the notices.
    virtual void setReconfigurationHandler(ReconfigurationHandler handler) = 0;
};

// Displays the test adds, removes and reconfigures; writes are recorded.
class SimulatedDisplayTransferTables final : public DisplayTransferTables {
public:
    std::vector<DisplayId> activeDisplays(int maxDisplays) const override;
    int tableSize(DisplayId display) const override;
    std::optional<TransferTable> readTable(DisplayId display) const override;
    bool writeTable(DisplayId display, const TransferTable &table) override;
    void restoreSystemSettings() override;
    void setReconfigurationHandler(ReconfigurationHandler handler) override;

    // A display whose system tables are these (their size is the display's); its current
    // tables start as them.
    void addDisplay(DisplayId display, TransferTable systemTable);
    void removeDisplay(DisplayId display);
    // Reads of the display fail while set.
    void setUnreadable(DisplayId display, bool unreadable);
    // Replaces what a read returns without counting as a write (a driver's own values).
    void setCurrentTable(DisplayId display, TransferTable table);
    // Sends the notice as the system would; nothing without a handler.
    void reconfigure(DisplayId display, quint32 flags);

    std::optional<TransferTable> currentTable(DisplayId display) const;
    int writeCount() const { return m_writes; }
    int restoreCount() const { return m_restores; }

private:
    struct Display {
        DisplayId id = 0;
        TransferTable system;
        TransferTable current;
        bool unreadable = false;
    };
    const Display *find(DisplayId display) const;
    Display *find(DisplayId display);

    std::vector<Display> m_displays;
    ReconfigurationHandler m_handler;
    int m_writes = 0;
    int m_restores = 0;
};

// RandR CRTC gamma of an X11 display, each CRTC that drives an output being one display (its
// CRTC id the display id). X keeps gamma after a client exits, so the tables a CRTC had before
// this run's first write are kept in a 0600 file in $XDG_RUNTIME_DIR until restored; a run that
// ended without restoring is undone by the next one's construction. A damaged file restores
// nothing and is kept beside as "<file>.damaged"; tables go back only to a CRTC whose ramp has
// their size on all three channels. Configuration changes come
// from RandR notify events, on the main loop. Without an X display everything is unavailable.
class LinuxDisplayTransferTables final : public DisplayTransferTables {
public:
    // An empty display name means $DISPLAY; an empty folder means $XDG_RUNTIME_DIR.
    explicit LinuxDisplayTransferTables(MainLoop &mainLoop, QString displayName = {}, QString runtimeFolder = {});
    ~LinuxDisplayTransferTables() override;

    std::vector<DisplayId> activeDisplays(int maxDisplays) const override;
    int tableSize(DisplayId display) const override;
    std::optional<TransferTable> readTable(DisplayId display) const override;
    bool writeTable(DisplayId display, const TransferTable &table) override;
    void restoreSystemSettings() override;
    void setReconfigurationHandler(ReconfigurationHandler handler) override;

    bool isAvailable() const;
    // The file of the tables to restore.
    QString savedTablesFile() const { return m_savedFile; }

private:
    struct Connection;
    struct Watch;
    void saveBeforeFirstWrite(DisplayId display);
    void writeSavedFile() const;
    void restoreFromFile();

    MainLoop &m_mainLoop;
    std::unique_ptr<Connection> m_connection;
    QString m_displayName;
    QString m_savedFile;
    std::map<DisplayId, TransferTable> m_saved;
    std::unique_ptr<Watch> m_watch;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
