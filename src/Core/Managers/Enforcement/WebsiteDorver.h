#pragma once

#include "Platform/Runtime/SystemLayout.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AddressResolver;
class AdministratorScriptRunner;
class BrowserService;
class Alerts;
class AppPaths;
class MainLoop;
class ProcessRunner;
class ScriptRunner;
class SerialQueue;
class Workspace;
struct AdministratorRequest;
struct ProcessResult;

// The block page's look when the user stored one: title, message and two colour names.
struct DorvPageLook {
    QString title;
    QString message;
    QString backgroundColor;
    QString textColor;
};

// What a WebsiteDorver works with. The program's set comes from `defaults()`.
struct WebsiteDorverServices {
    MainLoop *mainLoop = nullptr;
    // Runs every apply and removal, one at a time, off the main thread; shared by all
    // WebsiteDorvers so that overlapping runs cannot undo each other.
    SerialQueue *rulesQueue = nullptr;
    // Makes each WebsiteDorver's own serial queue for browser scripts.
    std::function<std::unique_ptr<SerialQueue>(const QString &label)> makeRedirectQueue;
    ProcessRunner *processes = nullptr;
    AddressResolver *resolver = nullptr;
    AdministratorScriptRunner *administratorScripts = nullptr;
    ScriptRunner *scripts = nullptr;
    // Browsers with Dorv's extension: when set, their tabs are sent through it (the extension's
    // presence is the consent) and the scripts are not used.
    BrowserService *browsers = nullptr;
    Alerts *alerts = nullptr;
    Workspace *workspace = nullptr;
    AppPaths *paths = nullptr;
    SystemLayout layout;
    // The account the rules are kept for: with nftables each account has its own hosts
    // section and table, which the helper names after the account that called it.
    uint accountUid = currentAccountUid();
    // The stored block-page look; none when no customisation is stored.
    std::function<std::optional<DorvPageLook>()> dorvPageLook;
    // The stored background media's file name, when its file exists in the page's folder.
    std::function<std::optional<QString>()> dorvPageMedia;
    // Asks for automation of the given browsers (called on the main thread).
    std::function<void(const QStringList &bundleIdentifiers)> requestAutomation;
    // The browsers whose automation is granted (read from any thread).
    std::function<QSet<QString>()> grantedBrowserIds;

    // The program's services; the block-page providers may be replaced before first use.
    static WebsiteDorverServices &defaults();
    static uint currentAccountUid();
};

// Makes the websites of the running sessions unreachable on the whole machine: a section of
// the hosts file and a packet-filter anchor, written through a privileged helper script (or
// one administrator script), plus the block page and the browser-tab redirection.
//
// Every operation is called on the main thread and returns at once: rule work runs on the
// shared rules queue, browser scripts on this object's redirect queue, and completions are
// called once, on the main thread.
class WebsiteDorver : public std::enable_shared_from_this<WebsiteDorver> {
public:
    using Completion = std::function<void(bool success)>;
    using Reporter = std::function<void(const std::optional<QString> &errorDescription)>;

    struct Rules {
        QString hostsSection;
        QString anchorRules;
    };

    static std::shared_ptr<WebsiteDorver> create();
    static std::shared_ptr<WebsiteDorver> create(const WebsiteDorverServices &services);
    ~WebsiteDorver();
    WebsiteDorver(const WebsiteDorver &) = delete;
    WebsiteDorver &operator=(const WebsiteDorver &) = delete;

    const QString hostsFilePath;
    const QString dorvHeader = QStringLiteral("# BEGIN DORV DORV");
    const QString dorvFooter = QStringLiteral("# END DORV DORV");
    const QString pfAnchorPath;
    const QString pfConfPath;
    const QString helperScriptPath;
    const QString helperVersion = QStringLiteral("6");
    const QString helperVersionMarker = QStringLiteral("# DORV_HELPER_VERSION=");

    // Set once the helper was installed or found current in this run; main thread only.
    static bool helperInstalledThisLaunch();
    static void setHelperInstalledThisLaunch(bool installed);

    // The helper and the scripts that install it and stand in for it.
    QString helperScriptText() const;
    QString sudoersLine() const;
    QString installationShellText(const QString &temporaryPath, const QByteArray &helperText) const;
    // The administrator scripts that stand in for the helper. With nftables they run the
    // helper's own text: the hosts part then holds the section alone, as the helper takes it,
    // and the removal needs no hosts part.
    QString directApplyShellText(const QString &hostsPart, const QString &rulesPart) const;
    QString directRemovalShellText(const QString &hostsPart) const;
    QString inlineHelperShellText(const QStringList &arguments) const;

    // True when the installed helper is the one this program renders, owned by the
    // administrator, writable by nobody else, and its sudoers entry exists. Reads the disk.
    bool isHelperCurrent() const;
    void askToInstallHelper(Completion completion);
    void installHelper(Completion completion);
    // The administrator shell's installation request for the helper's text.
    static QStringList installArguments(const QByteArray &helperText);
    // Runs the administrator request on the calling thread; the reporter (or, when its source
    // makes no script, the completion with false) is called on the main thread.
    void runAdministratorScript(const AdministratorRequest &request, Reporter reporter, Completion completion);

    // Rule texts. buildRules blocks while it looks the names up.
    Rules buildRules(const QStringList &domains);
    std::optional<QStringList> resolveIPs(const QString &name);
    static QString stripDorvSection(const QString &text);
    // True for an address of this machine or its links (unspecified, loopback, link-local,
    // multicast, broadcast, also as IPv4-mapped or -compatible IPv6): blocking one would cut
    // off the machine's own services, so it never enters the rules.
    static bool isOwnOrLinkAddress(const QString &address);
    // With nftables: this account's hosts markers and ruleset file (the helper's names).
    QString accountHeader() const;
    QString accountFooter() const;
    QString accountRulesetPath() const;
    bool hasDorvingRules() const;
    // This process's hold on the account's rules lock: taken while its rules are in place, so
    // that the account's other Dorvs do not clean them up as orphans.
    void setOwnsRules(bool owns);
    // Whether a running Dorv of this account holds the rules lock (this one included).
    bool rulesHaveAnOwner() const;

    // Why the last apply failed, in the user's words ("the administrator password was not
    // entered"); none before a failure and after a success. Read from any thread.
    std::optional<QString> lastFailure() const;
    // The user's words for an administrator script's error description.
    static QString failureReasonOf(const QString &errorDescription);
    // False when the last apply failed because no password prompt can appear on this computer
    // (no polkit service or authentication agent, no pkexec): asking again cannot help.
    bool passwordPromptCanAppear() const;

    // Applying for the running sessions' websites; an empty list completes with true at once.
    void applyDorving(const QStringList &domains, Completion completion);
    static void applyAfterHelperInstall(bool success, const std::weak_ptr<WebsiteDorver> &dorver,
                                        const QStringList &domains, Completion completion);
    void applyViaHelper(const QStringList &domains, Completion completion);
    void applyDirect(const QStringList &domains, Completion completion);

    // Removal through the helper falls back to the administrator script once.
    void removeViaHelper(Completion completion);
    void removeDirect(Completion completion);
    void removeSessionRulesViaHelper(Completion completion);
    void removeSessionRulesDirect(Completion completion);

    // Block page.
    std::optional<QString> writeDorvPage();
    QString buildDorvPageHTML() const;
    static QString dorvPageColorHex(const QString &colorName);

    // Browser tabs.
    void redirectOpenTabs(const QStringList &domains);
    void chromiumRedirectScript(const QString &applicationName, const QStringList &domains,
                                const std::optional<QString> &pageAddress);
    void safariRedirectScript(const QStringList &domains, const std::optional<QString> &pageAddress);
    void restoreRedirectedTabs();
    void runRedirectScriptAsync(const QString &script, const QString &applicationName);
    static void runOsascript(ScriptRunner &scripts, const QString &script, const QString &applicationName);
    // Sends the browser's tabs on the domains to the block page, or back when there are none.
    void runBrowserTabsAsync(const QString &browserId, const QStringList &domains);
    qint64 pendingRedirectScripts() const;

    static QString chromiumRedirectScriptText(const QString &applicationName, const QStringList &domains,
                                              const std::optional<QString> &pageAddress);
    static QString safariRedirectScriptText(const QStringList &domains, const std::optional<QString> &pageAddress);
    static QString restoreScriptText(const QString &applicationName);

private:
    struct RedirectChannel;

    explicit WebsiteDorver(const WebsiteDorverServices &services);

    QStringList checkedDomains(const QStringList &domains, bool report);
    QString temporaryPath(const QString &prefix) const;
    // A new folder only this account can use, for the helper's inputs; none when it cannot
    // be made.
    std::optional<QString> makePrivateFolder(QString *error) const;
    bool writeRuleParts(const Rules &rules, const QString &hostsText, QString *folder, QString *hostsPart,
                        QString *rulesPart);
    void postCompletion(const Completion &completion, bool success) const;
    void enqueue(std::function<void(const std::shared_ptr<WebsiteDorver> &self)> job);
    void noteFailure(const QString &reason) const;
    void clearFailure() const;

    // Blocking workers that run on the rules queue.
    void runHelperApply(const QStringList &domains, const Completion &completion);
    void runDirectApply(const QStringList &domains, const Completion &completion);
    void runHelperRemoval(const Completion &completion);
    void runDirectRemoval(const Completion &completion);
    ProcessResult runHelper(const QStringList &arguments) const;

    WebsiteDorverServices m_services;
    std::shared_ptr<RedirectChannel> m_redirect;
    mutable std::mutex m_reportedMutex;
    QSet<QString> m_reportedDomains;
    mutable std::mutex m_failureMutex;
    mutable std::optional<QString> m_lastFailure;
};
