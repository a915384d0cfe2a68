/*
 * Turns a list of domains into a hosts-file section and packet-filter rules, and puts them in or
 * takes them out with administrator rights. Names are checked first, then a job on the rules queue
 * looks up addresses, writes the texts to a private folder and runs the installed helper through
 * sudo; an administrator script that asks for the password is the other way in. Results return to
 * the main loop, where completions run. The last failure and the set of reported names are shared
 * between threads, each under a mutex, while the installed-helper flag and the owner locks belong
 * to the whole process.
 */
#include "Core/Managers/Enforcement/WebsiteDorver.h"

#include "Platform/System/AccountLock.h"

#include "Core/Managers/Enforcement/DorvPageMedia.h"
#include "Core/Managers/Sync/CustomizationManager.h"

#include "Core/Managers/Enforcement/DomainNames.h"
#include "Core/Managers/Enforcement/WebsiteDorverInternal.h"
#include "Core/Managers/Shell/MacPermissionsManager.h"
#include "Platform/Desktop/Alerts.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/AppPaths.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/MainLoop.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/System/AccountLock.h"
#include "Platform/System/AddressResolver.h"
#include "Platform/System/AdministratorScriptRunner.h"
#include "Platform/System/ProcessRunner.h"
#include "Platform/System/ScriptQuoting.h"
#include "Platform/System/ScriptRunner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <mutex>
#include <memory>
#include <map>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// sudo ends with 1 when it will not run the command without a password; the helper itself
// uses 1 only for a usage error, which the program never makes.
constexpr int kSudoRefused = 1;
// Bounds a single helper run, because runHelper waits for it and the jobs behind it on the rules
// queue wait as well.
constexpr auto kHelperTimeLimit = std::chrono::minutes(1);

// Belongs to the process and not to one blocker, so an installation made through one of them
// spares the others the question.
bool helperInstalledFlag = false;

// The exit status means something only if the process started and ended by itself, so the other
// outcomes are ruled out first.
bool refusedBySudo(const ProcessResult &result)
{
    return result.started && !result.timedOut && !result.crashed && result.exitStatus == kSudoRefused;
}

bool isPlainIPv4(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}$"));
    if (!pattern.match(text).hasMatch())
        return false;
    for (const QString &part : text.split(QLatin1Char('.'))) {
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

// The IPv6 address in its canonical text, when the text is one (without a zone).
std::optional<QString> canonicalIPv6(const QString &text)
{
    // The percent sign is not among the characters, so an address with a zone already fails here.
    // What passes comes back in Qt's spelling: "2001:DB8:0:0:0:0:0:1" becomes "2001:db8::1".
    static const QRegularExpression characters(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    if (!text.contains(QLatin1Char(':')) || !characters.match(text).hasMatch())
        return std::nullopt;
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv6Protocol || !address.scopeId().isEmpty())
        return std::nullopt;
    return address.toString();
}

QString listDescription(const QStringList &items)
{
    QStringList quoted;
    for (const QString &item : items)
        quoted << QLatin1Char('"') + item + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Output that is not valid UTF-8 counts as no output. Trailing white space is cut so that "Dorving
// present" followed by a line feed still equals the text hasDorvingRules compares it with.
QString decodedOutput(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return QString();
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

// Gives nothing both for an unreadable file and for invalid UTF-8, and an empty string only for an
// empty file. Callers that rewrite the hosts file depend on the difference: text with replacement
// characters in it would damage the entries that are kept.
std::optional<QString> readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool writeUtf8(const QString &path, const QString &text, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // The result of this write needs no check of its own: QSaveFile remembers an error and commit
    // then fails, leaving no partial file under the path.
    file.write(text.toUtf8());
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// Compares whole lines, so the plain header does not match an account's header, which is the same
// text followed by " uid=" and a number.
bool hasLine(const QString &text, const QString &line)
{
    return text.split(QLatin1Char('\n')).contains(line);
}

// Writes a new file that only this account can read.
bool writePrivate(const QString &path, const QString &text, QString *error)
{
    QFile file(path);
    // NewOnly makes the open fail if the path exists, and the permissions apply from creation on,
    // so the text is at no moment readable by others.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    // The flush brings out an error of the buffered data while it can still be reported.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

void removeRuleParts(const QString &folder)
{
    // An empty path would make QDir stand for the current directory, and the recursive removal
    // would delete that.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

bool isOwnIPv4(quint32 address)
{
    const quint32 first = address >> 24;
    return first == 0 || first == 127 || (address >> 16) == 0xa9fe || (first >= 224 && first <= 239) ||
           address == 0xffffffffu;
}

} // namespace

// Process-wide program services

uint WebsiteDorverServices::currentAccountUid()
{
    return uint(::getuid());
}

WebsiteDorverServices &WebsiteDorverServices::defaults()
{
    // Built once, on the first call. The queue and the resolver made with new are never deleted,
    // so that they outlive every blocker that uses them.
    static WebsiteDorverServices services = [] {
        PlatformServices &platform = PlatformServices::defaults();
        WebsiteDorverServices s;
        s.mainLoop = platform.mainLoop;
        s.rulesQueue = new ThreadSerialQueue(QStringLiteral("com.jqv.dorv.websiteRules"));
        // A factory and not a shared queue, as each blocker owns its redirect queue and takes it
        // along when it ends.
        s.makeRedirectQueue = [](const QString &label) { return std::make_unique<ThreadSerialQueue>(label); };
        s.processes = platform.processes;
        s.layout = *platform.system;
        s.resolver = new DigResolver(*platform.processes, s.layout.dig);
        s.administratorScripts = platform.administratorScripts;
        s.scripts = platform.scripts;
        s.browsers = platform.browsers;
        s.alerts = platform.alerts;
        s.workspace = platform.workspace;
        s.paths = platform.paths;
        s.requestAutomation = [](const QStringList &bundleIdentifiers) {
            MacPermissionsManager::shared().requestAutomationIfNeeded(bundleIdentifiers);
        };
        s.grantedBrowserIds = [] { return automationGrantedBrowserIdsSnapshot(); };
        s.dorvPageLook = []() -> std::optional<DorvPageLook> {
            const CustomizationManager &look = CustomizationManager::shared();
            // Without a stored customization there is no look at all, which lets the caller tell
            // "not customized" from values that happen to be the defaults.
            if (!look.hasStoredCustomization())
                return std::nullopt;
            const DorvScreenCustomization c = look.dorvScreenCustomization();
            return DorvPageLook{c.title, c.message, c.backgroundColor, c.textColor};
        };
        s.dorvPageMedia = [&platform] { return storedDorvPageMedia(*platform.paths, *platform.standardPreferences); };
        return s;
    }();
    return services;
}

// Lifetime

std::shared_ptr<WebsiteDorver> WebsiteDorver::create()
{
    return create(WebsiteDorverServices::defaults());
}

std::shared_ptr<WebsiteDorver> WebsiteDorver::create(const WebsiteDorverServices &services)
{
    // A blocker must be owned by a shared_ptr from the start: enqueue calls shared_from_this,
    // which throws without an owner, and applyDorving takes weak pointers.
    return std::shared_ptr<WebsiteDorver>(new WebsiteDorver(services));
}

WebsiteDorver::WebsiteDorver(const WebsiteDorverServices &services)
    : hostsFilePath(services.layout.hostsFile), pfAnchorPath(services.layout.pfAnchorFile),
      pfConfPath(services.layout.pfConfFile), helperScriptPath(services.layout.helperScript), m_services(services),
      m_redirect(std::make_shared<RedirectChannel>())
{
    m_redirect->redirectQueue = m_services.makeRedirectQueue(QStringLiteral("com.jqv.dorv.tabRedirect"));
}

WebsiteDorver::~WebsiteDorver() = default;

bool WebsiteDorver::helperInstalledThisLaunch()
{
    return helperInstalledFlag;
}

void WebsiteDorver::setHelperInstalledThisLaunch(bool installed)
{
    helperInstalledFlag = installed;
}

// Shared plumbing

QStringList WebsiteDorver::checkedDomains(const QStringList &domains, bool report)
{
    // The list comes back normalized and without repeats: "Example.com", "example.com" and "bad
    // name" give just "example.com", and "bad name" is rejected. Callers check on their own thread
    // and buildRules checks again on the queue, hence the mutex around the reported set.
    QStringList rejected;
    const QStringList names = DomainNames::normalizedList(domains, &rejected);
    if (report) {
        std::lock_guard lock(m_reportedMutex);
        for (const QString &entry : rejected) {
            // Each distinct bad entry is logged once in the blocker's life, however often the same
            // list is applied.
            if (m_reportedDomains.contains(entry))
                continue;
            m_reportedDomains.insert(entry);
            consoleLog(QStringLiteral("⚠️ [WebsiteDorver] Skipping invalid domain: ") +
                       DomainNames::quotedForLog(entry));
        }
    }
    return names;
}

// Only makes up a name, with a fresh UUID at its end; the file itself is for the caller to create
// and remove.
QString WebsiteDorver::temporaryPath(const QString &prefix) const
{
    QString folder = m_services.layout.userTemporaryFolder;
    if (folder.isEmpty())
        folder = QDir::tempPath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> WebsiteDorver::makePrivateFolder(QString *error) const
{
    QString folder = m_services.layout.userTemporaryFolder;
    if (folder.isEmpty())
        folder = QDir::tempPath();
    // mkdtemp makes the folder with mode 700.
    QByteArray pattern = QFile::encodeName(QDir(folder).filePath(QStringLiteral("dorv-XXXXXX")));
    // mkdtemp replaces the six X characters in the buffer itself, so afterwards the pattern holds
    // the real folder name that is returned.
    if (!::mkdtemp(pattern.data())) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    return QFile::decodeName(pattern);
}

bool WebsiteDorver::writeRuleParts(const Rules &rules, const QString &hostsText, QString *folder, QString *hostsPart,
                                   QString *rulesPart)
{
    // On success the caller owns the folder and must hand it to removeRuleParts. On failure the
    // folder is already gone and its name cleared, and the reason is logged and noted; posting the
    // completion is still up to the caller.
    QString error;
    const auto made = makePrivateFolder(&error);
    if (made) {
        *folder = *made;
        *hostsPart = *folder + QStringLiteral("/dorv_hosts");
        *rulesPart = *folder + QStringLiteral("/dorv_pf");
        if (writePrivate(*hostsPart, hostsText, &error) && writePrivate(*rulesPart, rules.anchorRules, &error))
            return true;
        removeRuleParts(*folder);
        folder->clear();
    }
    consoleLog(QStringLiteral("❌ [WebsiteDorver] Failed to write temp files: ") + error);
    noteFailure(QStringLiteral("the rule files could not be written (%1)").arg(error));
    return false;
}

// Returns a copy taken under the lock, since jobs on the rules queue and reporters on the main
// loop both set the reason.
std::optional<QString> WebsiteDorver::lastFailure() const
{
    std::lock_guard lock(m_failureMutex);
    return m_lastFailure;
}

void WebsiteDorver::noteFailure(const QString &reason) const
{
    std::lock_guard lock(m_failureMutex);
    m_lastFailure = reason;
}

void WebsiteDorver::clearFailure() const
{
    std::lock_guard lock(m_failureMutex);
    m_lastFailure.reset();
}

namespace {

// These three texts also serve as marks: passwordPromptCanAppear compares the last failure with
// them, so they must be noted unchanged, with nothing added before or after.
const QString noPromptReason = QStringLiteral(
    "no password prompt can be shown here, as no polkit authentication agent is running: install and start one "
    "(such as lxpolkit or mate-polkit), then try again");
const QString noPolkitServiceReason = QStringLiteral(
    "no password prompt can be shown here, as the polkit service is not running on this computer (there is no "
    "system bus or polkitd): install polkitd and start it, then try again");
const QString noPkexecReason = QStringLiteral("pkexec is not installed on this computer");

} // namespace

QString WebsiteDorver::failureReasonOf(const QString &errorDescription)
{
    // The tests run from the particular to the general and the first match wins. Text that none of
    // them knows is passed on as it is, trimmed.
    const QString text = errorDescription.trimmed();
    if (text == QLatin1String("User canceled."))
        return QStringLiteral("the administrator password was not entered");
    // pkexec without an agent on the session bus falls back to a prompt on its terminal, which a
    // program started from the desktop does not have.
    if (text.contains(QLatin1String("No authentication agent"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("textual authentication agent"), Qt::CaseInsensitive))
        return noPromptReason;
    // pkexec reaches polkitd over the system bus before any prompt; without either it says only
    // "Error getting authority: ..." with the bus's own error.
    if (text.contains(QLatin1String("Error getting authority"), Qt::CaseInsensitive))
        return noPolkitServiceReason;
    // Stands after the agent tests, because output that holds both messages should name the
    // missing agent, which the user can do something about.
    if (text.contains(QLatin1String("Not authorized"), Qt::CaseInsensitive))
        return QStringLiteral("this account is not allowed to make the change");
    if (text.startsWith(QLatin1String("pkexec could not be started")))
        return noPkexecReason;
    if (text.isEmpty())
        return QStringLiteral("the administrator script failed");
    return text;
}

bool WebsiteDorver::passwordPromptCanAppear() const
{
    // Judges by the last failure alone and tries nothing. With no failure noted the answer is
    // true, so it turns true again when applyDorving clears the reason.
    std::lock_guard lock(m_failureMutex);
    return m_lastFailure != noPromptReason && m_lastFailure != noPolkitServiceReason &&
           m_lastFailure != noPkexecReason;
}

void WebsiteDorver::postCompletion(const Completion &completion, bool success) const
{
    // Goes through the main loop even if called there, so the completion never runs inside the
    // call that posts it. An empty completion is allowed here.
    m_services.mainLoop->post([completion, success] {
        if (completion)
            completion(success);
    });
}

void WebsiteDorver::enqueue(std::function<void(const std::shared_ptr<WebsiteDorver> &self)> job)
{
    // Removals keep the object alive until their completion has been posted; the blocker owns a
    // queue of its own, so it ends on the main thread, never here.
    MainLoop *mainLoop = m_services.mainLoop;
    m_services.rulesQueue->async([self = shared_from_this(), job = std::move(job), mainLoop]() mutable {
        job(self);
        // The empty task exists for what it holds: the last reference to the blocker, and the job
        // with all it captured, are let go on the main thread. It is posted after the job has run,
        // thus behind a completion the job posted itself.
        mainLoop->post([last = std::move(self), ran = std::move(job)] {});
    });
}

// Waits until the helper ends. An apply runs as "sudo -n <helper> apply <hosts part> <rules
// part>", so the paths travel as separate arguments and need no shell quoting.
ProcessResult WebsiteDorver::runHelper(const QStringList &arguments) const
{
    ProcessRequest request;
    request.program = m_services.layout.sudo;
    // -n: never wait for a password; a refusal ends sudo at once with status 1.
    request.arguments = QStringList{QStringLiteral("-n"), helperScriptPath} + arguments;
    // Error messages of sudo and of the helper arrive in standardOutput with the rest, which is
    // where runHelperApply looks for the reason.
    request.mergeChannels = true;
    request.timeLimit = kHelperTimeLimit;
    return m_services.processes->run(request);
}

// Helper currency, consent and installation

bool WebsiteDorver::isHelperCurrent() const
{
    // A helper that is absent or not executable is simply not installed, so this returns without
    // the log line about an outdated one.
    const QFileInfo info(helperScriptPath);
    if (!info.exists() || !info.isExecutable())
        return false;
    const QByteArray expected = helperScriptText().toUtf8();
    // Sudo runs this file with administrator rights and no password, so it must be a real file,
    // owned by the administrator and writable by no group or other account. The sudoers entry has
    // to exist as well, or sudo would refuse the helper.
    bool current = !info.isSymLink() && info.ownerId() == m_services.layout.administratorUid &&
                   !(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)) &&
                   info.size() == expected.size() && QFileInfo::exists(m_services.layout.sudoersFile);
    // The content is read only after the cheaper tests have passed, the size among them, and must
    // match byte for byte; a helper with any other text is thus installed anew.
    if (current) {
        QFile file(helperScriptPath);
        current = file.open(QIODevice::ReadOnly) && file.readAll() == expected;
    }
    if (!current)
        consoleLog(QStringLiteral("🔄 [WebsiteDorver] Helper script outdated, will reinstall"));
    return current;
}

// Shows a modal alert, which is why applyDorving posts the call to the main loop. It calls the
// completion directly when the user cancels and otherwise leaves that to installHelper.
void WebsiteDorver::askToInstallHelper(Completion completion)
{
    Alert alert;
    alert.style = Alert::Style::Informational;
    alert.messageText = QStringLiteral("Administrator Access Required");
    alert.iconSymbolName = QStringLiteral("lock.shield");
    alert.iconDescription = QStringLiteral("Security");
    alert.informativeText =
        QStringLiteral("dorv needs to install a helper tool to dorv websites effectively.\n\n"
                       "This is a one-time setup that requires your administrator password.\n\n"
                       "After this setup, you won't need to enter your password again for dorving.");
    alert.buttons = {QStringLiteral("Continue"), QStringLiteral("Cancel")};
    // The result is the index of the button, so 0 means "Continue"; changing the order of the
    // buttons changes the meaning of this test.
    if (m_services.alerts->runModal(alert) == 0) {
        installHelper(std::move(completion));
        return;
    }
    consoleLog(QStringLiteral("⚠️ [WebsiteDorver] User cancelled helper installation"));
    noteFailure(QStringLiteral("administrator access was not granted"));
    completion(false);
}

void WebsiteDorver::installHelper(Completion completion)
{
    // The same bytes go into the temporary file, the hash and the shell text, so all three
    // describe one helper.
    const QByteArray text = helperScriptText().toUtf8();
    const QString temporary = temporaryPath(QStringLiteral("dorv-helper-"));
    QString error;
    if (!writeUtf8(temporary, QString::fromUtf8(text), &error)) {
        consoleLog(QStringLiteral("❌ [WebsiteDorver] Failed to write helper script: ") + error);
        noteFailure(QStringLiteral("the website helper could not be written (%1)").arg(error));
        completion(false);
        return;
    }
    // The administrator shell installs its own copy of the helper when the text is the one it holds.
    const AdministratorRequest request{installArguments(text),
                                       ScriptQuoting::administratorScript(installationShellText(temporary, text))};
    // Runs on the rules queue because runRequest returns only with the outcome, and the main loop
    // would stand still for that long.
    enqueue([request, temporary, completion](const std::shared_ptr<WebsiteDorver> &self) {
        // The report is delivered later from the main loop; a weak pointer keeps it from
        // prolonging the blocker's life. The completion is called even if the blocker has gone by
        // then, and only the noted reason is lost.
        const std::weak_ptr<WebsiteDorver> weak = self;
        self->runAdministratorScript(
            request,
            [temporary, completion, weak](const std::optional<QString> &errorDescription) {
                // The script has ended by the time the report runs, so the temporary text has
                // served its purpose whether it worked or not.
                QFile::remove(temporary);
                if (errorDescription) {
                    consoleLog(QStringLiteral("❌ [WebsiteDorver] Failed to install helper: ") + *errorDescription);
                    if (const auto dorver = weak.lock())
                        dorver->noteFailure(failureReasonOf(*errorDescription));
                    completion(false);
                    return;
                }
                consoleLog(QStringLiteral("✅ [WebsiteDorver] Helper script installed successfully"));
                // From now on applyDorving skips both the file comparison on the caller's thread
                // and the question; its queue job still compares the helper before using it.
                setHelperInstalledThisLaunch(true);
                completion(true);
            },
            completion);
    });
}

// Passes the SHA-256 of the text as 64 hexadecimal digits, not the text itself, so the receiver
// can tell whether its own copy is the same helper.
QStringList WebsiteDorver::installArguments(const QByteArray &helperText)
{
    return {QStringLiteral("install"),
            QString::fromLatin1(QCryptographicHash::hash(helperText, QCryptographicHash::Sha256).toHex())};
}

void WebsiteDorver::runAdministratorScript(const AdministratorRequest &request, Reporter reporter,
                                           Completion completion)
{
    // Blocks the calling thread until the script ends. A request holds the same task in two forms,
    // as an argument list and as a script text.
    const AdministratorScriptOutcome outcome = m_services.administratorScripts->runRequest(request);
    // A script that could not be made skips the reporter and posts the completion as failed.
    // Otherwise just the reporter is posted, and it has to call the completion itself; an absent
    // error description tells it of success.
    if (!outcome.compiled) {
        noteFailure(QStringLiteral("the administrator script could not be made"));
        postCompletion(completion, false);
        return;
    }
    m_services.mainLoop->post([reporter, error = outcome.errorDescription] { reporter(error); });
}

// Rule texts

WebsiteDorver::Rules WebsiteDorver::buildRules(const QStringList &domains)
{
    // Takes one DNS lookup per name and address family, so it belongs on the rules queue. With no
    // valid name the result is still complete: a section of header and footer alone, and the
    // general filter rules.
    const QStringList names = checkedDomains(domains, true);
    QStringList hostLines{dorvHeader};
    // The UDP rule at the end of this preamble is for port 443 of every address, not only the
    // listed sites. HTTP/3 runs over it, and a browser refused there falls back to TCP, which the
    // rules per address cover. Loopback traffic is left out of the filter.
    QStringList anchorLines{QStringLiteral("# Options"),
                            QStringLiteral("set block-policy return"),
                            QStringLiteral("set fingerprints \"/etc/pf.os\""),
                            QStringLiteral("set ruleset-optimization basic"),
                            QStringLiteral("set skip on lo0"),
                            QString(),
                            QStringLiteral("# dorv ruleset for dorving websites"),
                            QString(),
                            QStringLiteral("block return out proto udp from any to any port 443"),
                            QString()};
    for (const QString &domain : names) {
        // A name at the length limit has no "www." form.
        const QString www = QStringLiteral("www.") + domain;
        // The prefix adds 4 characters to a limit of 253, so a name of 249 still has the form and
        // one of 250 does not.
        const bool hasWww = DomainNames::normalized(www).has_value();
        // For "example.com" this list holds two names, which the loops below turn into eight hosts
        // lines: two addresses, two names, each with and without the final dot.
        QStringList lookedUp{domain};
        if (hasWww)
            lookedUp << www;
        // The C library's resolver reads "name." apart from "name" in the hosts file.
        for (const QString &address : {QStringLiteral("0.0.0.0\t"), QStringLiteral("::\t")})
            for (const QString &name : lookedUp)
                hostLines << address + name << address + name + QLatin1Char('.');
        for (const QString &name : lookedUp) {
            // A name without usable addresses adds no filter rules, but its hosts lines stay. Each
            // address found adds three: TCP 80, TCP 443 and UDP 443.
            for (const QString &address : resolveIPs(name).value_or(QStringList())) {
                anchorLines << QStringLiteral("block return out proto tcp from any to %1 port 80").arg(address)
                            << QStringLiteral("block return out proto tcp from any to %1 port 443").arg(address)
                            << QStringLiteral("block return out proto udp from any to %1 port 443").arg(address);
            }
        }
    }
    hostLines << dorvFooter;
    // The section ends without a line feed, which the callers add, while the rules text already
    // has its own.
    return {hostLines.join(QLatin1Char('\n')), anchorLines.join(QLatin1Char('\n')) + QLatin1Char('\n')};
}

std::optional<QStringList> WebsiteDorver::resolveIPs(const QString &name)
{
    const auto v4 = m_services.resolver->lookUp(name, AddressResolver::Family::IPv4);
    // A resolver that cannot run at all ends the lookup here; a failure of the IPv6 query below
    // only means that no IPv6 addresses are added.
    if (!v4.ran) {
        consoleLog(QStringLiteral("❌ [WebsiteDorver] dig failed: ") + v4.errorString);
        return std::nullopt;
    }
    QStringList addresses;
    for (const QString &line : v4.lines) {
        const QString text = line.trimmed();
        if (isPlainIPv4(text))
            addresses << text;
    }
    const auto v6 = m_services.resolver->lookUp(name, AddressResolver::Family::IPv6);
    if (v6.ran) {
        for (const QString &line : v6.lines) {
            if (const auto address = canonicalIPv6(line.trimmed()))
                addresses << *address;
        }
    }
    QStringList refused;
    // Sorts out addresses of this machine and its links, which a site's name may well resolve to.
    // erase returns the next position, so the iterator moves on by itself only when the address is
    // kept.
    for (auto it = addresses.begin(); it != addresses.end();) {
        if (isOwnOrLinkAddress(*it)) {
            refused << *it;
            it = addresses.erase(it);
        } else {
            ++it;
        }
    }
    if (!refused.isEmpty())
        consoleLog(QStringLiteral("⚠️ [WebsiteDorver] Not blocking addresses of this machine or its links for ") + name +
                   QStringLiteral(": ") + listDescription(refused));
    consoleLog(QStringLiteral("🌐 [WebsiteDorver] Resolved ") + name + QStringLiteral(" via DNS to: ") +
               listDescription(addresses));
    // No addresses left and no answer look the same to the caller: nothing to add to the filter.
    if (addresses.isEmpty())
        return std::nullopt;
    return addresses;
}

bool WebsiteDorver::isOwnOrLinkAddress(const QString &text)
{
    // Text that is no address has neither protocol and gives false.
    const QHostAddress address(text);
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return isOwnIPv4(address.toIPv4Address());
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // The first test is for multicast, ff00::/8. The second is for link-local, fe80::/10: the mask
    // keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
    if (bytes[0] == 0xff || (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80))
        return true;
    // Only forms that carry an IPv4 address in the last four bytes go on from here; a normal
    // global address has a non-zero byte early and returns false.
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    // Unspecified, loopback, and the IPv4-compatible and -mapped forms.
    if (!((bytes[10] == 0 && bytes[11] == 0) || (bytes[10] == 0xff && bytes[11] == 0xff)))
        return false;
    return isOwnIPv4(quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 | quint32(bytes[14]) << 8 | bytes[15]);
}

// Gives each account a section of its own in the shared hosts file, ending for instance in "
// uid=1000". The footer must carry the same number, as hasDorvingRules looks for the pair.
QString WebsiteDorver::accountHeader() const
{
    return dorvHeader + QStringLiteral(" uid=") + QString::number(m_services.accountUid);
}

QString WebsiteDorver::accountFooter() const
{
    return dorvFooter + QStringLiteral(" uid=") + QString::number(m_services.accountUid);
}

// One ruleset file per account, such as "dorv-1000.nft", so that accounts with nftables do not
// overwrite each other's rules.
QString WebsiteDorver::accountRulesetPath() const
{
    return m_services.layout.pfAnchorDirectory() + QStringLiteral("/dorv-%1.nft").arg(m_services.accountUid);
}

bool WebsiteDorver::hasDorvingRules() const
{
    // Looks in three places, the cheapest first, and stops at the first find: the hosts file, the
    // ruleset files, and with nftables the helper. A hosts file that cannot be read is not an
    // answer, and the search goes on.
    const bool perAccount = m_services.layout.packetFilter == SystemLayout::PacketFilter::nftables;
    if (const auto hosts = readUtf8(hostsFilePath)) {
        // With nftables this account's section counts, and one of the earlier single form.
        const bool own = perAccount && hasLine(*hosts, accountHeader()) && hasLine(*hosts, accountFooter());
        // Header and footer must both be there as whole lines; one of them alone does not count as
        // a section.
        if (own || (hasLine(*hosts, dorvHeader) && hasLine(*hosts, dorvFooter))) {
            consoleLog(QStringLiteral("🔍 [WebsiteDorver] Found dorving rules in hosts file"));
            return true;
        }
    }
    QStringList rulesetFiles{pfAnchorPath};
    if (perAccount)
        rulesetFiles.prepend(accountRulesetPath());
    for (const QString &path : std::as_const(rulesetFiles)) {
        // A file that is empty or holds only white space counts as no rules, so clearing it is as
        // good as deleting it.
        if (const auto anchor = readUtf8(path); anchor && !anchor->trimmed().isEmpty()) {
            consoleLog(QStringLiteral("🔍 [WebsiteDorver] Found dorving rules in pf anchor"));
            return true;
        }
    }
    // With nftables the installed helper asks for this account's table itself: an earlier helper
    // cut short could leave one loaded with no ruleset file.
    if (perAccount && QFileInfo(helperScriptPath).isExecutable() && QFileInfo::exists(m_services.layout.sudoersFile)) {
        // This waits for a sudo run, up to kHelperTimeLimit, and is reached only after the files
        // showed nothing. Only the exact reply counts; a refusal or a failure is taken as no rules
        // found.
        const ProcessResult result = runHelper({QStringLiteral("status")});
        if (result.succeeded() && decodedOutput(result.standardOutput) == QLatin1String("Dorving present")) {
            consoleLog(QStringLiteral("🔍 [WebsiteDorver] Found dorving rules in the firewall"));
            return true;
        }
    }
    return false;
}

namespace {

// This process's hold on each rules lock, shared by all its blockers.
std::mutex &rulesOwnerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Makes the lock for a path on first use and keeps it for the life of the process, so the
// reference stays valid and blockers with the same path share one object. The caller must hold
// rulesOwnerMutex, as the map has no protection of its own.
AccountLock &rulesOwnerLock(const QString &path)
{
    static std::map<QString, std::unique_ptr<AccountLock>> locks;
    auto &lock = locks[path];
    if (!lock)
        lock = std::make_unique<AccountLock>(path);
    return *lock;
}

} // namespace

void WebsiteDorver::setOwnsRules(bool owns)
{
    const QString &path = m_services.layout.rulesOwnerLock;
    // A layout without a lock path keeps no record of owners, and rulesHaveAnOwner then answers
    // false.
    if (path.isEmpty())
        return;
    std::lock_guard guard(rulesOwnerMutex());
    AccountLock &lock = rulesOwnerLock(path);
    // Failing to take the lock is logged and nothing more: the rules themselves do not depend on
    // it.
    if (!owns)
        lock.release();
    else if (!lock.hold())
        consoleLog(QStringLiteral("⚠️ [WebsiteDorver] Could not record this Dorv as the rules' owner at ") + path);
}

bool WebsiteDorver::rulesHaveAnOwner() const
{
    const QString &path = m_services.layout.rulesOwnerLock;
    if (path.isEmpty())
        return false;
    std::lock_guard guard(rulesOwnerMutex());
    // Asks the same lock object that setOwnsRules uses, under the same mutex, so the answer cannot
    // fall in the middle of a change by another blocker.
    return rulesOwnerLock(path).isHeldByAnyone();
}

// Applying

void WebsiteDorver::applyDorving(const QStringList &domains, Completion completion)
{
    // A reason left from an earlier attempt must not be shown for this one, nor keep
    // passwordPromptCanAppear at false.
    clearFailure();
    // An empty list succeeds at once, on the calling thread, and leaves existing rules alone;
    // clearing them is what the removal methods are for.
    if (domains.isEmpty()) {
        completion(true);
        return;
    }
    // Entries that are no host names are dropped, but the rules are still replaced, so that
    // those of sessions that ended go even when nothing valid is left.
    const QStringList names = checkedDomains(domains, true);
    const std::weak_ptr<WebsiteDorver> weak = weak_from_this();
    // The flag is asked first, so once a helper is known the file comparison no longer happens on
    // the caller's thread.
    if (helperInstalledThisLaunch() || isHelperCurrent()) {
        setHelperInstalledThisLaunch(true);
        MainLoop *mainLoop = m_services.mainLoop;
        // Holds the blocker weakly, so an apply still waiting in the queue is given up when its
        // blocker goes away; the completion is then told of failure.
        m_services.rulesQueue->async([weak, names, completion, mainLoop] {
            auto self = weak.lock();
            if (!self) {
                mainLoop->post([completion] { completion(false); });
                return;
            }
            // The helper may have been changed or removed since the job was queued, and the flag
            // would not show it. The direct way then still gets the rules in, with a password.
            if (self->isHelperCurrent())
                self->runHelperApply(names, completion);
            else
                self->runDirectApply(names, completion);
            // The job's reference may by now be the last one, and the blocker must end on the main
            // thread.
            mainLoop->releaseOnMainThread(std::move(self));
        });
        return;
    }
    // No helper yet: the question is shown from the main loop, and the apply goes on in
    // applyAfterHelperInstall once it is answered.
    m_services.mainLoop->post([weak, names, completion] {
        const auto self = weak.lock();
        if (!self) {
            completion(false);
            return;
        }
        self->askToInstallHelper(
            [weak, names, completion](bool success) { applyAfterHelperInstall(success, weak, names, completion); });
    });
}

void WebsiteDorver::applyAfterHelperInstall(bool success, const std::weak_ptr<WebsiteDorver> &dorver,
                                            const QStringList &domains, Completion completion)
{
    const auto self = dorver.lock();
    // A refused or failed installation ends the apply here, without trying the direct way, which
    // would only ask for the password again.
    if (!success || !self) {
        completion(false);
        return;
    }
    self->enqueue([domains, completion](const std::shared_ptr<WebsiteDorver> &dorver) {
        // A reported success is checked against the file once more; if the helper is still not the
        // expected one, the script applies the rules instead.
        if (dorver->isHelperCurrent())
            dorver->runHelperApply(domains, completion);
        else
            dorver->runDirectApply(domains, completion);
    });
}

void WebsiteDorver::applyViaHelper(const QStringList &domains, Completion completion)
{
    // Goes straight to the helper, without the question or the installation. An empty list is not
    // a special case here: it replaces the rules with an empty section.
    const QStringList names = checkedDomains(domains, true);
    enqueue(
        [names, completion](const std::shared_ptr<WebsiteDorver> &self) { self->runHelperApply(names, completion); });
}

void WebsiteDorver::applyDirect(const QStringList &domains, Completion completion)
{
    const QStringList names = checkedDomains(domains, true);
    enqueue(
        [names, completion](const std::shared_ptr<WebsiteDorver> &self) { self->runDirectApply(names, completion); });
}

// Runs on the rules queue. It builds the texts, runs the helper and, after a refusal by sudo,
// tries two more ways: installing the helper for this account, then the direct script. Each way
// out either posts the completion once or leaves it to runDirectApply.
void WebsiteDorver::runHelperApply(const QStringList &domains, const Completion &completion)
{
    const Rules rules = buildRules(domains);
    QString folder;
    QString hostsPart;
    QString rulesPart;
    if (!writeRuleParts(rules, rules.hostsSection + QLatin1Char('\n'), &folder, &hostsPart, &rulesPart)) {
        postCompletion(completion, false);
        return;
    }
    const QStringList apply{QStringLiteral("apply"), hostsPart, rulesPart};
    ProcessResult result = runHelper(apply);
    // Tried only where the administrator shell takes argument requests, since the request below
    // has an empty script text.
    if (refusedBySudo(result) && m_services.layout.packetFilter == SystemLayout::PacketFilter::nftables &&
        m_services.administratorScripts->takesRequests()) {
        // An account outside the group the sudoers entry names: the administrator shell's
        // installation, approved with the password, gives it a line of its own, so that it is
        // asked this once.
        consoleLog(QStringLiteral("⚠️ [WebsiteDorver] sudo refused the helper, installing it for this account..."));
        const AdministratorScriptOutcome outcome =
            m_services.administratorScripts->runRequest({installArguments(helperScriptText().toUtf8()), QString()});
        if (outcome.errorDescription) {
            removeRuleParts(folder);
            consoleLog(QStringLiteral("❌ [WebsiteDorver] Failed to install helper: ") + *outcome.errorDescription);
            noteFailure(failureReasonOf(*outcome.errorDescription));
            postCompletion(completion, false);
            return;
        }
        // The same argument list is run again, so the rule parts must still be there; for that
        // reason they are removed only after this block.
        result = runHelper(apply);
    }
    removeRuleParts(folder);
    // A helper that could not even start ends the apply as failed; only a refusal by sudo leads on
    // to the direct way.
    if (!result.started) {
        consoleLog(QStringLiteral("❌ [WebsiteDorver] Failed to execute helper: ") + result.errorString);
        noteFailure(QStringLiteral("the website helper could not be run (%1)").arg(result.errorString));
        postCompletion(completion, false);
        return;
    }
    const QString output = decodedOutput(result.standardOutput);
    if (!result.succeeded()) {
        consoleLog(QStringLiteral("❌ [WebsiteDorver] Helper failed: ") + output);
        // Takes the last line as the reason: from "checking" and "cannot lock the hosts file" on
        // two lines only the second is kept. Without any output the exit status stands in for it.
        noteFailure(output.trimmed().isEmpty()
                        ? QStringLiteral("the website helper refused (status %1)").arg(result.exitStatus)
                        : QStringLiteral("the website helper refused: ")
                              + output.trimmed().section(QLatin1Char('\n'), -1).trimmed());
        if (refusedBySudo(result)) {
            // A lost sudoers entry: the administrator's password still gets the rules in.
            consoleLog(QStringLiteral("⚠️ [WebsiteDorver] sudo refused the helper, trying direct method..."));
            // Looks up the addresses and writes the parts anew, as those of the helper run are
            // already deleted.
            runDirectApply(domains, completion);
            return;
        }
        postCompletion(completion, false);
        return;
    }
    consoleLog(QStringLiteral("✅ [WebsiteDorver] Dorving applied via helper: ") + output);
    postCompletion(completion, true);
}

void WebsiteDorver::runDirectApply(const QStringList &domains, const Completion &completion)
{
    const Rules rules = buildRules(domains);
    // With nftables the script runs the helper's text, which takes the section alone.
    QString hosts = rules.hostsSection + QLatin1Char('\n');
    // The pf script puts a complete hosts file in place, so here the section is joined to the
    // user's own text.
    if (m_services.layout.packetFilter == SystemLayout::PacketFilter::pf) {
        // A failed read must end the apply: going on with empty text would replace the user's
        // entries with the section alone.
        const auto old = readUtf8(hostsFilePath);
        if (!old) {
            consoleLog(
                QStringLiteral("❌ [WebsiteDorver] Cannot read hosts file — aborting instead of rewriting it blind"));
            noteFailure(QStringLiteral("the hosts file could not be read"));
            postCompletion(completion, false);
            return;
        }
        // The section goes on lines of its own at the end, as the helper puts it, so that the
        // removal gives back the text as it was.
        QString kept = stripDorvSection(*old);
        if (!kept.isEmpty() && !kept.endsWith(QLatin1Char('\n')))
            kept += QLatin1Char('\n');
        hosts = kept + hosts;
    }
    QString folder;
    QString hostsPart;
    QString rulesPart;
    if (!writeRuleParts(rules, hosts, &folder, &hostsPart, &rulesPart)) {
        postCompletion(completion, false);
        return;
    }
    AdministratorRequest request{{}, ScriptQuoting::administratorScript(directApplyShellText(hostsPart, rulesPart))};
    // The request carries the argument form besides the script text, in the same shape as the
    // helper's own "apply" command.
    if (m_services.layout.packetFilter == SystemLayout::PacketFilter::nftables)
        request.arguments = QStringList{QStringLiteral("apply"), hostsPart, rulesPart};
    // As in installHelper, the late report does not keep the blocker alive, and without it only
    // the noted reason is lost.
    const std::weak_ptr<WebsiteDorver> weak = weak_from_this();
    runAdministratorScript(
        request,
        [folder, completion, weak](const std::optional<QString> &errorDescription) {
            // The pf script removes its parts after copying them; the helper's text leaves them.
            removeRuleParts(folder);
            if (errorDescription) {
                consoleLog(QStringLiteral("❌ [WebsiteDorver] AppleScript error: ") + *errorDescription);
                if (const auto dorver = weak.lock())
                    dorver->noteFailure(failureReasonOf(*errorDescription));
                completion(false);
                return;
            }
            consoleLog(QStringLiteral("✅ [WebsiteDorver] Hosts file and packet filter updated successfully"));
            completion(true);
        },
        completion);
}

// Removing

void WebsiteDorver::removeViaHelper(Completion completion)
{
    // Unlike the apply, a removal holds the blocker strongly through enqueue, so the rules still
    // go when its owner lets go of it right after asking.
    enqueue([completion](const std::shared_ptr<WebsiteDorver> &self) { self->runHelperRemoval(completion); });
}

void WebsiteDorver::removeDirect(Completion completion)
{
    enqueue([completion](const std::shared_ptr<WebsiteDorver> &self) { self->runDirectRemoval(completion); });
}

void WebsiteDorver::removeSessionRulesViaHelper(Completion completion)
{
    removeViaHelper(std::move(completion));
}

void WebsiteDorver::removeSessionRulesDirect(Completion completion)
{
    removeDirect(std::move(completion));
}

// Any failure of the helper, not just a refusal by sudo, leads to the direct way, so that rules do
// not stay behind. That way posts the completion, so this method posts it only on success.
void WebsiteDorver::runHelperRemoval(const Completion &completion)
{
    const ProcessResult result = runHelper({QStringLiteral("remove")});
    if (!result.started) {
        consoleLog(QStringLiteral("❌ [WebsiteDorver] Failed to execute helper: ") + result.errorString);
        consoleLog(QStringLiteral("⚠️ [WebsiteDorver] Helper undorv failed, trying direct method..."));
        runDirectRemoval(completion);
        return;
    }
    const QString output = decodedOutput(result.standardOutput);
    if (!result.succeeded()) {
        consoleLog(QStringLiteral("❌ [WebsiteDorver] Helper failed (exit %1): ").arg(result.exitStatus) + output);
        consoleLog(QStringLiteral("⚠️ [WebsiteDorver] Helper undorv failed, trying direct method..."));
        runDirectRemoval(completion);
        return;
    }
    consoleLog(QStringLiteral("✅ [WebsiteDorver] Dorving removed via helper: ") + output);
    postCompletion(completion, true);
}

// Takes the rules out with the administrator script. The errors its reporters receive are logged
// but not kept as the last failure, which therefore goes on describing the apply.
void WebsiteDorver::runDirectRemoval(const Completion &completion)
{
    if (m_services.layout.packetFilter == SystemLayout::PacketFilter::nftables) {
        // The helper's text strips the section itself and removes the table whole.
        runAdministratorScript(
            AdministratorRequest{{QStringLiteral("remove")},
                                 ScriptQuoting::administratorScript(directRemovalShellText(QString()))},
            [completion](const std::optional<QString> &errorDescription) {
                if (errorDescription) {
                    consoleLog(QStringLiteral("❌ [WebsiteDorver] AppleScript error: ") + *errorDescription);
                    completion(false);
                    return;
                }
                consoleLog(QStringLiteral("✅ [WebsiteDorver] Dorving removed successfully"));
                completion(true);
            },
            completion);
        return;
    }
    // With pf the script needs the finished hosts text, so it is prepared here. As in the apply,
    // an unreadable file stops the work before anything is written.
    const auto old = readUtf8(hostsFilePath);
    if (!old) {
        consoleLog(QStringLiteral("❌ [WebsiteDorver] Cannot read hosts file — aborting instead of rewriting it blind"));
        postCompletion(completion, false);
        return;
    }
    const QString hostsPart = temporaryPath(QStringLiteral("dorv_hosts_"));
    QString error;
    // Strips the section from the text just read and writes the rest to a file of its own; the
    // hosts file itself is touched only by the script.
    if (!writeUtf8(hostsPart, stripDorvSection(*old), &error)) {
        consoleLog(QStringLiteral("❌ [WebsiteDorver] Failed to write temp file: ") + error);
        postCompletion(completion, false);
        return;
    }
    runAdministratorScript(
        AdministratorRequest{{}, ScriptQuoting::administratorScript(directRemovalShellText(hostsPart))},
        [hostsPart, completion](const std::optional<QString> &errorDescription) {
            // If the password was refused or the script failed, the prepared text is of no more
            // use and is deleted here before the failure is passed on.
            if (errorDescription) {
                consoleLog(QStringLiteral("❌ [WebsiteDorver] AppleScript error: ") + *errorDescription);
                QFile::remove(hostsPart);
                completion(false);
                return;
            }
            consoleLog(QStringLiteral("✅ [WebsiteDorver] Dorving removed successfully"));
            completion(true);
        },
        completion);
}
