#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The program's own login item: whether the desktop starts it when the user logs in.
class LoginItem {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    // The error's description, or none on success.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
    // At launch: an enabled item whose program is gone, or that names another copy while this
    // program is installed, or that an older Dorv wrote for this program and nobody changed
    // since, is written again for this program; true when it was.
    virtual bool rewriteForThisProgram() { return false; }
    // Opens the desktop's settings page for login items; the desktop offers none on Linux.
    virtual void openLoginItemsSettings() {}
};

// An XDG autostart entry "$XDG_CONFIG_HOME/autostart/<bundle id>.desktop" that starts the
// program's executable; enabled while it exists and is not hidden. Written atomically.
class XdgAutostartLoginItem final : public LoginItem {
public:
    // `configHome` empty: $XDG_CONFIG_HOME, else ~/.config.
    XdgAutostartLoginItem(QString bundleIdentifier, QString executablePath, QString configHome = QString());

    Status status() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;
    bool rewriteForThisProgram() override;

    // The program an entry starts: `runningPath` when it is installed (its prefix holds the
    // desktop entry `bundleIdentifier`.desktop), else the first installed program of
    // `installedPrograms` that exists, else `runningPath` (a build run where nothing is installed).
    static QString programToStart(const QString &runningPath, const QString &bundleIdentifier,
                                  const QStringList &installedPrograms = {QStringLiteral("/usr/bin/dorv"),
                                                                          QStringLiteral("/usr/local/bin/dorv")});
    // The program the stored entry's Exec names; none without an entry or an Exec.
    std::optional<QString> entryProgram() const;
    QString executablePath() const { return m_executablePath; }

    QString entryPath() const;
    // The entry's text; its Exec quotes the program's path by the desktop-entry rules, and its
    // TryExec names the program (older Dorvs wrote none).
    QString entryText(bool withTryExec = true) const;
    // One argument of an Exec key, quoted when it needs to be.
    static QString quoteExecArgument(const QString &argument);

private:
    QString m_bundleIdentifier;
    QString m_executablePath;
    QString m_configHome;
};

class SimulatedLoginItem final : public LoginItem {
public:
    explicit SimulatedLoginItem(Status status = Status::notRegistered) : m_status(status) {}

    Status status() const override { return m_status; }
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;

    void setStatus(Status status) { m_status = status; }
    // The next registration fails with this description.
    void setRegisterError(std::optional<QString> error) { m_registerError = std::move(error); }
    void setUnregisterError(std::optional<QString> error) { m_unregisterError = std::move(error); }
    // The status a successful registration leaves (enabled unless set, e.g. requiresApproval).
    void setStatusAfterRegister(Status status) { m_statusAfterRegister = status; }
    void openLoginItemsSettings() override { ++m_openSettingsCount; }
    int registerCount() const { return m_registerCount; }
    int unregisterCount() const { return m_unregisterCount; }
    int openSettingsCount() const { return m_openSettingsCount; }

private:
    Status m_status;
    Status m_statusAfterRegister = Status::enabled;
    std::optional<QString> m_registerError;
    std::optional<QString> m_unregisterError;
    int m_registerCount = 0;
    int m_unregisterCount = 0;
    int m_openSettingsCount = 0;
};
