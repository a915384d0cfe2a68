#pragma once

#include <QByteArray>
#include <QString>
#include <mutex>
#include <optional>

// The operating system's version as numbers.
struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
    friend bool operator==(const OperatingSystemVersion &, const OperatingSystemVersion &) = default;
};

// Facts about this process and the machine, and the process's exit.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    // A debugger traces this process; false when that cannot be read.
    virtual bool isDebuggerAttached() const = 0;
    // The machine's model identifier; "unknown" when it cannot be read.
    virtual QString hardwareModel() const = 0;
    // Physical memory in bytes.
    virtual quint64 physicalMemory() const = 0;
    virtual OperatingSystemVersion operatingSystemVersion() const = 0;
    // The version in its human-readable form.
    virtual QString operatingSystemVersionString() const = 0;
    // The system's name as its users know it ("Debian GNU/Linux 12 (bookworm)").
    virtual QString platformName() const = 0;
    // The processor architecture this build is for ("x86_64").
    virtual QString architecture() const = 0;
    // Writes the bytes to standard error in one write and ends the process with the status at
    // once: no destructors, no stream flushes, so a thread that holds their locks cannot stop
    // it. Safe from any thread.
    virtual void writeErrorAndExit(const QByteArray &line, int status) = 0;

    // Decodes a model text as the kernel gives it: UTF-8 up to the first zero byte, invalid
    // sequences replaced.
    static QString decodeModel(const QByteArray &bytes);
};

// Reads /proc, the DMI table and the device tree; exits with _exit.
class LinuxSystemInfo final : public SystemInfo {
public:
    // The roots are for tests that give a fake tree.
    explicit LinuxSystemInfo(QString procSelfStatus = QStringLiteral("/proc/self/status"),
                             QString dmiProductName = QStringLiteral("/sys/class/dmi/id/product_name"),
                             QString deviceTreeModel = QStringLiteral("/proc/device-tree/model"));

    bool isDebuggerAttached() const override;
    QString hardwareModel() const override;
    quint64 physicalMemory() const override;
    OperatingSystemVersion operatingSystemVersion() const override;
    QString operatingSystemVersionString() const override;
    QString platformName() const override;
    QString architecture() const override;
    void writeErrorAndExit(const QByteArray &line, int status) override;

private:
    QString m_procSelfStatus;
    QString m_dmiProductName;
    QString m_deviceTreeModel;
};

// Facts the test sets; the exit is recorded and the process goes on.
class SimulatedSystemInfo final : public SystemInfo {
public:
    struct Exit {
        QByteArray line;
        int status = 0;
    };

    bool isDebuggerAttached() const override;
    QString hardwareModel() const override;
    quint64 physicalMemory() const override;
    OperatingSystemVersion operatingSystemVersion() const override;
    QString operatingSystemVersionString() const override;
    QString platformName() const override;
    QString architecture() const override;
    void writeErrorAndExit(const QByteArray &line, int status) override;

    void setDebuggerAttached(bool attached);
    void setPlatformName(const QString &name);
    void setHardwareModel(const QString &model);
    void setPhysicalMemory(quint64 bytes);
    void setOperatingSystemVersion(OperatingSystemVersion version, const QString &text);
    std::optional<Exit> exit() const;
    int exitCount() const;

private:
    mutable std::mutex m_mutex;
    bool m_debugger = false;
    QString m_model = QStringLiteral("Mac14,2");
    quint64 m_memory = 17179869184ull;
    OperatingSystemVersion m_version{14, 5, 0};
    QString m_versionText = QStringLiteral("Version 14.5 (Build 23F79)");
    QString m_platformName = QStringLiteral("Linux");
    std::optional<Exit> m_exit;
    int m_exitCount = 0;
};
