#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class ChildProcess;
class ChildProcesses;

// The system's colour-filter preference, reached through three functions that are looked up
// once; any of them may be absent, and a caller calls only those present.
struct ColorFilterFunctions {
    std::function<void(qint32 category, bool enabled)> setCategoryEnabled;
    std::function<bool(qint32 category)> getCategoryEnabled;
    std::function<void(qint32 category, qint32 type)> setType;
};

class ColorFilter {
public:
    virtual ~ColorFilter() = default;
    // The functions as found now; they keep this object alive no longer than it lives.
    virtual ColorFilterFunctions functions() = 0;
};

// A filter the test scripts: which functions exist, and every call in order.
class SimulatedColorFilter final : public ColorFilter {
public:
    struct Call {
        QString name;
        qint32 category = 0;
        qint32 value = 0;
        bool operator==(const Call &) const = default;
    };

    explicit SimulatedColorFilter(bool present = true);
    ColorFilterFunctions functions() override;

    void setPresent(bool setCategoryEnabled, bool getCategoryEnabled, bool setType);
    // The filter switched outside the program.
    void setEnabledOutside(qint32 category, bool enabled);
    bool isEnabled(qint32 category) const;
    std::vector<Call> calls() const;
    void clearCalls();

private:
    mutable std::mutex m_mutex;
    bool m_hasSet = true;
    bool m_hasGet = true;
    bool m_hasType = true;
    std::map<qint32, bool> m_enabled;
    std::map<qint32, qint32> m_type;
    std::vector<Call> m_calls;
};

// On X11: a compositing manager of our own with a luma shader (picom through the child
// processes, so it ends with the program), run only while no other compositing manager owns
// _NET_WM_CM_S<screen>. Equal per-channel tables keep colours, so this is the filter proper.
// "Enabled" means our compositor runs. Category 1 with type 0 (grayscale) is the one filter;
// with another compositor, no picom or no X display the functions are absent.
class LinuxColorFilter final : public ColorFilter {
public:
    // An empty display name means $DISPLAY.
    explicit LinuxColorFilter(ChildProcesses &children, QString displayName = {},
                              QString compositorProgram = QStringLiteral("picom"));
    ~LinuxColorFilter() override;

    ColorFilterFunctions functions() override;

    // Whether another client owns the screen's compositing-manager selection.
    static bool otherCompositorRuns(const QString &displayName);
    // The fragment shader's source, which picom takes as the option's value.
    static const char *const grayscaleShader;
    bool isRunning() const;

private:
    void start();
    void stop();

    ChildProcesses &m_children;
    QString m_displayName;
    QString m_program;
    std::unique_ptr<ChildProcess> m_child;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
