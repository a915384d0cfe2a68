/*
 * Turns three D-Bus signals into one handler call each. The constructor opens the system and
 * session bus and subscribes private slots; each slot drops the half of its signal that does not
 * mean waking, then passes a kind to the handler. Connections opened under their own name are
 * closed again by the destructor.
 */
#include "Platform/Desktop/DesktopWakeSignals.h"

#include <QAtomicInteger>

namespace {

const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString login1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString login1Session = QStringLiteral("org.freedesktop.login1.Session");
const QString screenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

// QtDBus keeps connections by name across the process, so a repeated name would share one. The
// counter serves both buses: the first object may get dorv-wake-system-0 and dorv-wake-session-1.
QString nextConnectionName(const char *bus)
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("dorv-wake-%1-%2").arg(QLatin1String(bus)).arg(counter.fetchAndAddRelaxed(1));
}

} // namespace

DesktopWakeSignals::DesktopWakeSignals(const WorkspaceBuses &buses, Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{
    QDBusConnection system = open(buses.systemAddress, QDBusConnection::SystemBus, m_systemName);
    if (system.isConnected()) {
        m_systemConnected = system.connect(login1Service, login1Path, login1Manager, QStringLiteral("PrepareForSleep"),
                                           this, SLOT(prepareForSleep(bool)));
        // An id that is set but empty does not fall back to the environment; it selects the signal
        // from any session.
        const QString sessionId = buses.sessionId.value_or(qEnvironmentVariable("XDG_SESSION_ID"));
        // An empty path matches the signal from every session.
        const QString sessionPath = sessionId.isEmpty() ? QString() : sessionObjectPath(sessionId);
        system.connect(login1Service, sessionPath, login1Session, QStringLiteral("Unlock"), this,
                       SLOT(sessionUnlocked()));
    }
    QDBusConnection session = open(buses.sessionAddress, QDBusConnection::SessionBus, m_sessionName);
    if (session.isConnected()) {
        // Desktops send it from /org/freedesktop/ScreenSaver or /ScreenSaver, and from their own
        // bus name: any sender and path.
        m_sessionConnected =
            session.connect(QString(), QString(), screenSaverInterface, QStringLiteral("ActiveChanged"), this,
                            SLOT(screenSaverActiveChanged(bool)));
    }
}

DesktopWakeSignals::~DesktopWakeSignals()
{
    if (!m_systemName.isEmpty())
        QDBusConnection::disconnectFromBus(m_systemName);
    if (!m_sessionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_sessionName);
}

// Fills ownName only for a connection made here. With a standard bus it stays empty, which keeps
// the destructor from closing a connection the rest of the process shares.
QDBusConnection DesktopWakeSignals::open(const QString &address, QDBusConnection::BusType standard, QString &ownName)
{
    if (address.isEmpty())
        return standard == QDBusConnection::SystemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
    ownName = nextConnectionName(standard == QDBusConnection::SystemBus ? "system" : "session");
    return QDBusConnection::connectToBus(address, ownName);
}

// Letters stay, and so do digits after the first byte; other bytes become an underscore and two
// hex digits. Session "10" ends in "_310", "c2" stays "c2", and an empty id gives a lone "_".
QString DesktopWakeSignals::sessionObjectPath(const QString &sessionId)
{
    QString path = login1Path + QStringLiteral("/session/");
    if (sessionId.isEmpty())
        return path + QLatin1Char('_');
    const QByteArray bytes = sessionId.toUtf8();
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || (digit && i > 0))
            path += QLatin1Char(c);
        else
            path += QLatin1Char('_') + QString::number(uchar(c), 16).rightJustified(2, QLatin1Char('0'));
    }
    return path;
}

// logind sends true before sleeping and false after resuming.
void DesktopWakeSignals::prepareForSleep(bool sleeping)
{
    if (!sleeping && m_handler)
        m_handler(Kind::didWake);
}

void DesktopWakeSignals::sessionUnlocked()
{
    if (m_handler)
        m_handler(Kind::sessionDidUnlock);
}

void DesktopWakeSignals::screenSaverActiveChanged(bool active)
{
    if (!active && m_handler)
        m_handler(Kind::screensDidWake);
}
