/*
 * Works out which known browsers to list and puts their state into words for QML. refresh() asks
 * the functions in Sources for the installed, connected and running ids, matches them against
 * linuxBrowsers() and stores the result in m_rows. The list and the banner texts are built from
 * m_rows on each call, so they agree with one another until the next refresh(), while howTo() and
 * openFolder() look the id up in linuxBrowsers() themselves. A guide made by create() also copies
 * the shared program sources again at each refresh(); one built directly keeps the sources it was
 * given.
 */
#include "Views/Kit/BrowserExtensionGuide.h"

#include "Platform/Browser/BrowserHostManifests.h"

#include <mutex>

namespace {

// Guards the object behind programSources(), which hands out a bare reference: hold this lock for
// as long as that reference is in use. It is not recursive, so code that runs under it must not
// take it again.
std::mutex programSourcesMutex;
BrowserExtensionGuide::Sources &programSources()
{
    static BrowserExtensionGuide::Sources sources;
    return sources;
}

// Cuts the path before its last slash: "/opt/dorv/dorv.xpi" gives "/opt/dorv". A path with no
// slash, or with only a leading one, comes back unchanged, so an empty path stays empty and
// openFolder() can test for that.
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : path;
}

} // namespace

QString BrowserExtensionGuide::joinedNames(const QStringList &names, const QString &conjunction)
{
    // value(0) answers an empty text for an empty list, so last() below is reached only with two
    // names or more.
    if (names.size() <= 1)
        return names.value(0);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QLatin1Char(' ') + conjunction +
           QLatin1Char(' ') + names.last();
}

BrowserExtensionGuide::BrowserExtensionGuide(Sources sources, QObject *parent)
    : QObject(parent), m_sources(std::move(sources))
{
    refresh();
    follow();
}

// Stops the listener in the destructor's body, while the members and the QObject base still exist
// for a call that is just ending. m_unfollow is empty when nothing was ever followed.
BrowserExtensionGuide::~BrowserExtensionGuide()
{
    if (m_unfollow)
        m_unfollow();
}

// Subscribes at most once. A filled m_unfollow is the mark of a running subscription, so
// followConnections has to answer a callable stop function. Without that source nothing happens,
// and a later refresh() tries again.
void BrowserExtensionGuide::follow()
{
    if (m_unfollow || !m_sources.followConnections)
        return;
    // The list reads the browsers again on the guide's own thread; the stop in the destructor
    // waits out a call in progress, so the guide outlives every call.
    m_unfollow = m_sources.followConnections(
        [this] { QMetaObject::invokeMethod(this, &BrowserExtensionGuide::refresh, Qt::QueuedConnection); });
}

// Builds the guide from the shared sources. The constructor runs refresh() while the lock is held,
// so the functions in Sources must not call setProgramSources() from there.
BrowserExtensionGuide *BrowserExtensionGuide::create(QQmlEngine *, QJSEngine *)
{
    BrowserExtensionGuide *guide = nullptr;
    {
        const std::lock_guard lock(programSourcesMutex);
        guide = new BrowserExtensionGuide(programSources());
    }
    // Set only after the constructor and the locked block are done: with the flag already on, the
    // constructor's refresh() would lock the same mutex a second time and hang.
    guide->m_followsProgram = true;
    return guide;
}

// Replaces the shared sources without telling guides that already exist; those made by create()
// pick them up at their next refresh(). A subscription already running stays with the old source.
void BrowserExtensionGuide::setProgramSources(Sources sources)
{
    const std::lock_guard lock(programSourcesMutex);
    programSources() = std::move(sources);
}

void BrowserExtensionGuide::refresh()
{
    if (m_followsProgram) {
        // Copies under the lock and lets it go before any of the functions is called, so a slow
        // lookup doesn't block setProgramSources().
        const std::lock_guard lock(programSourcesMutex);
        m_sources = programSources();
    }
    // Subscribes before the lists are read: a connection made between the two steps then queues
    // another refresh() and isn't missed. This is also where a guide made before the sources were
    // set starts to follow.
    follow();
    const QStringList installed = m_sources.installedIds ? m_sources.installedIds() : QStringList();
    const QStringList connected = m_sources.connectedIds ? m_sources.connectedIds() : QStringList();
    // Keeps "not known" (nullopt) apart from "nothing is running" (an empty list); the two give
    // different rows below.
    const std::optional<QStringList> running =
        m_sources.runningIds ? std::optional<QStringList>(m_sources.runningIds()) : std::nullopt;
    QList<Row> rows;
    for (const Browser &browser : linuxBrowsers()) {
        const QString id = QString::fromLatin1(browser.id);
        const bool isConnected = connected.contains(id);
        // A connected extension proves that its browser runs, whatever the running list says. With
        // no running list every browser counts as running here, which is why the test below also
        // asks for `running`: otherwise each known browser would be listed, installed or not.
        // Example: installed {A}, connected {B}, no running list gives A as running without the
        // extension and B as connected, and leaves C out.
        const bool isRunning = isConnected || !running || running->contains(id);
        // A browser whose extension is connected counts even when its desktop entry is elsewhere.
        if (installed.contains(id) || isConnected || (running && isRunning))
            rows.append({&browser, isConnected, isRunning});
    }
    // Both lists follow the order of linuxBrowsers(), so comparing them place by place is enough.
    // Rows hold pointers into that list, which therefore has to stay in place as long as the guide
    // does.
    const bool same = rows.size() == m_rows.size() &&
                      std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(), [](const Row &a, const Row &b) {
                          return a.browser == b.browser && a.connected == b.connected && a.running == b.running;
                      });
    // Stored before the signal goes out, because its receivers read the properties again at once.
    // Unchanged rows send nothing, so QML isn't rebuilt at each refresh().
    m_rows = std::move(rows);
    if (!same)
        emit changed();
}

QVariantList BrowserExtensionGuide::browsers() const
{
    QVariantList list;
    for (const Row &row : m_rows)
        list.append(QVariantMap{
            {QStringLiteral("id"), QString::fromLatin1(row.browser->id)},
            {QStringLiteral("name"), QString::fromLatin1(row.browser->name)},
            {QStringLiteral("connected"), row.connected},
            {QStringLiteral("status"), row.connected ? QStringLiteral("Extension connected")
                                       : row.running  ? QStringLiteral("Extension not added")
                                                      : QStringLiteral("Not open")},
        });
    return list;
}

// Closed browsers are left out, since nothing can be said about their extension. When no running
// list is supplied, every found browser that isn't connected counts as missing.
QStringList BrowserExtensionGuide::missingNames() const
{
    QStringList names;
    for (const Row &row : m_rows)
        if (row.running && !row.connected)
            names.append(QString::fromLatin1(row.browser->name));
    return names;
}

QStringList BrowserExtensionGuide::foundNames() const
{
    QStringList names;
    for (const Row &row : m_rows)
        names.append(QString::fromLatin1(row.browser->name));
    return names;
}

QString BrowserExtensionGuide::grantHint() const
{
    if (m_rows.isEmpty())
        return QStringLiteral("No supported browser is installed here: install Chromium or Firefox ESR and add "
                        "Dorv's extension, then click Grant again.");
    const QStringList missing = missingNames();
    if (!missing.isEmpty())
        return QStringLiteral("Add Dorv's extension to ") + joinedNames(missing) +
               QStringLiteral(" with How to Add below, then click Grant again.");
    // Reached when each row is either connected or not open, so opening a browser is what is left
    // to ask for.
    return QStringLiteral("Open ") + joinedNames(foundNames(), QStringLiteral("or")) +
           QStringLiteral(", then click Grant again.");
}

QString BrowserExtensionGuide::summary() const
{
    if (m_rows.isEmpty())
        return QStringLiteral("No supported browser found on this computer. Dorv works with Chromium, Google Chrome, "
                              "Brave, Microsoft Edge, Vivaldi and Firefox.");
    const QStringList missing = missingNames();
    if (!missing.isEmpty())
        return QStringLiteral("Add Dorv's extension to ") + joinedNames(missing) +
               QStringLiteral(" so Dorv can send tabs on dorved sites to the block page.");
    // Past the return above no running browser lacks the extension, so a row that isn't connected
    // here is a closed one.
    QStringList connected;
    QStringList closed;
    for (const Row &row : m_rows)
        (row.connected ? connected : closed).append(QString::fromLatin1(row.browser->name));
    QStringList sentences;
    if (!connected.isEmpty())
        sentences << QStringLiteral("Dorv's extension is connected in ") + joinedNames(connected) + QLatin1Char('.');
    if (closed.size() == 1)
        sentences << closed.first() + QStringLiteral(" is not open: Dorv sees its extension once it is.");
    else if (!closed.isEmpty())
        sentences << joinedNames(closed) + QStringLiteral(" are not open: Dorv sees their extension once they are.");
    return sentences.join(QLatin1Char(' '));
}

// Meant to be shown while anyMissing() is true: with nothing missing, joinedNames() gives an empty
// text and the sentence has no browser in it.
QString BrowserExtensionGuide::tabsMessage() const
{
    return QStringLiteral("Dorv's extension isn't added to ") + joinedNames(missingNames()) +
           QStringLiteral(". Open tabs on dorved sites won't be redirected and website usage limits can't count time "
                          "there.");
}

// Like tabsMessage(), needs at least one missing name. The ending follows the count: "to it" for
// one browser, "to each" for more.
QString BrowserExtensionGuide::maskingMessage() const
{
    const QStringList missing = missingNames();
    return QStringLiteral("Website masking can't read the active tab in ") + joinedNames(missing) +
           (missing.size() > 1 ? QStringLiteral(". Add Dorv's extension to each to mask websites there.")
                               : QStringLiteral(". Add Dorv's extension to it to mask websites there."));
}

QString BrowserExtensionGuide::installCommand() const
{
    if (!m_sources.fromBuildTree)
        return QString();
    // With no version the shell's "*" matches whichever package was built. The path is relative,
    // so the command works from the source folder.
    const QString version = m_sources.version.isEmpty() ? QStringLiteral("*") : m_sources.version;
    return QStringLiteral("sudo apt install ./build-package/dorv_") + version + QStringLiteral("_amd64.deb");
}

// Builds the sheet's texts from the browser's entry and m_sources, not from m_rows, so it also
// answers for a known browser that isn't on this computer. `steps` and `path` belong together: the
// steps speak of the file or folder "shown below".
QVariantMap BrowserExtensionGuide::howTo(const QString &id) const
{
    for (const Browser &browser : linuxBrowsers()) {
        if (id != QLatin1String(browser.id))
            continue;
        const QString name = QString::fromLatin1(browser.name);
        const QString page = QString::fromLatin1(browser.extensionsPage);
        QStringList steps;
        QString path;
        QString pathLabel;
        QString note;
        if (browser.firefox) {
            // Dorv's add-on is not signed by Mozilla: Firefox takes it once its signature check is off.
            steps = {QStringLiteral("Open about:config in %1 and accept the warning.").arg(name),
                     QStringLiteral("Search for xpinstall.signatures.required and set it to false with its toggle "
                                    "button."),
                     QStringLiteral("Open %1, click the gear button, then \u201CInstall Add-on From File\u2026\u201D.")
                         .arg(page),
                     QStringLiteral("Choose the dorv.xpi file shown below, then click \u201CAdd\u201D."),
                     QStringLiteral("Done right, %1 lists \u201CDorv\u201D under Extensions, and Dorv shows %2 "
                                    "with \u201CExtension connected\u201D.")
                         .arg(page, name)};
            path = m_sources.firefoxFile;
            pathLabel = QStringLiteral("Add-on file");
            // Both Firefox kinds get the same steps; only the note differs. Any Firefox entry
            // whose id isn't exactly "firefox-esr" gets the text that sends the user to another
            // edition.
            note = qstrcmp(browser.id, "firefox-esr") == 0
                       ? QStringLiteral("Dorv's add-on is not signed by Mozilla, so Firefox ESR takes it only with "
                                        "the signature check off (step 2). It stays added when Firefox restarts.")
                       : QStringLiteral("Firefox's release builds keep the signature check on and refuse Dorv's "
                                        "add-on: use Firefox ESR (sudo apt install firefox-esr), Developer Edition "
                                        "or Nightly.");
        } else {
            // The card's title as the steps quote it: version "1.4" gives “Dorv 1.4”, no version
            // just “Dorv”.
            const QString card = m_sources.extensionVersion.isEmpty()
                                     ? QStringLiteral("\u201CDorv\u201D")
                                     : QStringLiteral("\u201CDorv %1\u201D").arg(m_sources.extensionVersion);
            steps = {QStringLiteral("Open %1 in %2.").arg(page, name),
                     QStringLiteral("Turn on Developer mode."),
                     QStringLiteral("Click \u201CLoad unpacked\u201D, press Ctrl+L in the folder dialog, paste the "
                                    "extension folder's path shown below, then click \u201COpen\u201D (some desktops "
                                    "call it \u201CSelect\u201D). Enter there closes the dialog without adding it."),
                     QStringLiteral("Done right, %1 shows a %2 card with the ID %3, and Dorv shows %4 with "
                                    "\u201CExtension connected\u201D.")
                         .arg(page, card, QLatin1String(BrowserHostManifests::chromiumExtensionId), name)};
            path = m_sources.chromiumFolder;
            pathLabel = QStringLiteral("Extension folder");
        }
        return {{QStringLiteral("id"), id},
                {QStringLiteral("name"), name},
                {QStringLiteral("title"), QStringLiteral("Add Dorv's Extension to ") + name},
                {QStringLiteral("extensionsPage"), page},
                {QStringLiteral("steps"), steps},
                {QStringLiteral("path"), path},
                {QStringLiteral("pathLabel"), pathLabel},
                {QStringLiteral("note"), note},
                {QStringLiteral("installIntro"),
                 m_sources.fromBuildTree
                     ? QStringLiteral("Or build Dorv's package in its source folder (scripts/package.sh) and install "
                                      "it, which adds the extension's files and the browsers' host manifests for "
                                      "everyone on this computer:")
                     : QString()},
                {QStringLiteral("installCommand"), installCommand()}};
    }
    return {};
}

// Answers false for an unknown id, for a path that isn't set and when there is no openURL;
// otherwise it passes on what openURL answers.
bool BrowserExtensionGuide::openFolder(const QString &id)
{
    for (const Browser &browser : linuxBrowsers()) {
        if (id != QLatin1String(browser.id))
            continue;
        const QString folder = browser.firefox ? folderOf(m_sources.firefoxFile) : m_sources.chromiumFolder;
        if (folder.isEmpty() || !m_sources.openURL)
            return false;
        // fromLocalFile() adds the file scheme and takes care of characters such as "#", which a
        // URL parsed from the bare path would read as the start of a fragment.
        return m_sources.openURL(QUrl::fromLocalFile(folder));
    }
    return false;
}
