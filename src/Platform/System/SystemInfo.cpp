/*
 * Answers questions about the process and the machine from kernel files, sysconf and QSysInfo, and
 * ends the process on request. The Linux class keeps nothing but its three paths and reads afresh
 * on each call, turning an unreadable source into a fallback value instead of an error. The
 * simulated class returns what its setters stored, with one mutex over all its fields, and records
 * an exit instead of performing it. Code that runs after writeErrorAndExit is therefore reached
 * only with the simulated class.
 */
#include "Platform/System/SystemInfo.h"

#include <QFile>
#include <QStringDecoder>
#include <QSysInfo>
#include <unistd.h>

QString SystemInfo::decodeModel(const QByteArray &bytes)
{
    // Device-tree strings end in a zero byte, which would otherwise stay in the text: the bytes
    // "Board 4\0" give "Board 4". Without a zero byte the whole input is decoded.
    const qsizetype zero = bytes.indexOf('\0');
    const QByteArray text = zero < 0 ? bytes : bytes.left(zero);
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(text);
}

LinuxSystemInfo::LinuxSystemInfo(QString procSelfStatus, QString dmiProductName, QString deviceTreeModel)
    : m_procSelfStatus(std::move(procSelfStatus)), m_dmiProductName(std::move(dmiProductName)),
      m_deviceTreeModel(std::move(deviceTreeModel))
{
}

bool LinuxSystemInfo::isDebuggerAttached() const
{
    QFile file(m_procSelfStatus);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // /proc files report a size of zero: read line by line.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // The label is ten characters long, so mid(10) leaves the tab, the number and the newline.
        // "TracerPid:\t0\n" becomes 0 and gives false; a tracer with process id 4321 gives true.
        if (line.startsWith("TracerPid:"))
            return line.mid(10).trimmed().toLongLong() != 0;
    }
    return false;
}

QString LinuxSystemInfo::hardwareModel() const
{
    // The DMI name wins and the device tree is the fallback. A file that opens but holds only
    // white space counts as missing, so the loop goes on to the next path.
    for (const QString &path : {m_dmiProductName, m_deviceTreeModel}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString model = decodeModel(file.readAll()).trimmed();
        if (!model.isEmpty())
            return model;
    }
    return QStringLiteral("unknown");
}

quint64 LinuxSystemInfo::physicalMemory() const
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which would turn into a huge number once converted to
    // unsigned, so both values are checked first. 4194304 pages of 4096 bytes give 17179869184.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return quint64(pages) * quint64(pageSize);
}

OperatingSystemVersion LinuxSystemInfo::operatingSystemVersion() const
{
    // The distribution's release ("12"), missing parts as 0.
    const QStringList parts = QSysInfo::productVersion().split(QLatin1Char('.'));
    OperatingSystemVersion version;
    // The parts fill the fields in order and a fourth or later part is dropped: "22.04" gives 22,
    // 4 and 0. A part that is not a number becomes 0, as toInt returns 0 on failure.
    int *fields[] = {&version.majorVersion, &version.minorVersion, &version.patchVersion};
    for (qsizetype i = 0; i < 3 && i < parts.size(); ++i)
        *fields[i] = parts[i].toInt();
    return version;
}

QString LinuxSystemInfo::operatingSystemVersionString() const
{
    return QSysInfo::prettyProductName() + QStringLiteral(" (kernel ") + QSysInfo::kernelVersion()
           + QLatin1Char(')');
}

QString LinuxSystemInfo::platformName() const
{
    const QString name = QSysInfo::prettyProductName();
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString LinuxSystemInfo::architecture() const
{
    return QSysInfo::buildCpuArchitecture();
}

void LinuxSystemInfo::writeErrorAndExit(const QByteArray &line, int status)
{
    // Calls the system directly, past the stdio and iostream buffers and their locks. A short or
    // failed write is not retried, since the exit must follow either way.
    const ssize_t written = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
    (void)written;
    ::_exit(status);
}

bool SimulatedSystemInfo::isDebuggerAttached() const
{
    std::lock_guard lock(m_mutex);
    return m_debugger;
}

QString SimulatedSystemInfo::hardwareModel() const
{
    std::lock_guard lock(m_mutex);
    return m_model;
}

quint64 SimulatedSystemInfo::physicalMemory() const
{
    std::lock_guard lock(m_mutex);
    return m_memory;
}

OperatingSystemVersion SimulatedSystemInfo::operatingSystemVersion() const
{
    std::lock_guard lock(m_mutex);
    return m_version;
}

QString SimulatedSystemInfo::operatingSystemVersionString() const
{
    std::lock_guard lock(m_mutex);
    return m_versionText;
}

QString SimulatedSystemInfo::platformName() const
{
    std::lock_guard lock(m_mutex);
    return m_platformName;
}

void SimulatedSystemInfo::setPlatformName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_platformName = name;
}

QString SimulatedSystemInfo::architecture() const
{
    return QStringLiteral("x86_64");
}

void SimulatedSystemInfo::writeErrorAndExit(const QByteArray &line, int status)
{
    std::lock_guard lock(m_mutex);
    // The first exit is the one a real process would have ended with, so later calls leave it
    // alone and only raise the count.
    if (!m_exit)
        m_exit = Exit{line, status};
    ++m_exitCount;
}

void SimulatedSystemInfo::setDebuggerAttached(bool attached)
{
    std::lock_guard lock(m_mutex);
    m_debugger = attached;
}

void SimulatedSystemInfo::setHardwareModel(const QString &model)
{
    std::lock_guard lock(m_mutex);
    m_model = model;
}

void SimulatedSystemInfo::setPhysicalMemory(quint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_memory = bytes;
}

void SimulatedSystemInfo::setOperatingSystemVersion(OperatingSystemVersion version, const QString &text)
{
    // The numbers and the text are stored independently; neither is derived from the other, so the
    // caller keeps them in step.
    std::lock_guard lock(m_mutex);
    m_version = version;
    m_versionText = text;
}

std::optional<SimulatedSystemInfo::Exit> SimulatedSystemInfo::exit() const
{
    std::lock_guard lock(m_mutex);
    return m_exit;
}

int SimulatedSystemInfo::exitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_exitCount;
}
