#pragma once

#include "Views/Sessions/InstalledApps.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class HomeSources;
class InstalledApplications;
class MainLoop;
class Timer;
class Workspace;

// What the home screen fills to open the detail sheet of a session running on this Mac or on
// the phone. The sheet never changes it; every change runs through its closures.
struct MacActiveSessionDetail {
    // A session running on this Mac is found under this key in the engine's current sessions.
    QUuid id;
    QString name;
    QDateTime startTime;
    QDateTime endTime;
    bool isStrict = false;
    // Mac bundle identifiers, without phone tokens ("dorved." entries).
    QStringList dorvedApps;
    QStringList dorvedWebsites;
    int iosAppCount = 0;
    int iosWebsiteCount = 0;
    int iosCategoryCount = 0;
    bool showExtend = false;
    bool showStop = false;
    std::function<void()> onStop;
    std::function<void()> onExtend;
    // Absent: the sheet offers no way to add.
    std::function<void(const QStringList &apps, const QStringList &websites)> onAddContent;
};

// The countdown text: "59:59" under an hour, "01:00:00" from an hour on (hours do not wrap).
// The seconds are held within a finite range and the fraction dropped.
QString timeLeftString(double seconds);
// "1 app", "3 apps", "2 categories".
QString countText(qint64 count, const QString &noun, const QString &plural);
// "notes" gives "Notes".
QString capitalizedFirstLetter(const QString &text);

// The sheet that adds installed apps and typed websites to a running session: `add` hands the
// ticked apps and the added websites to the caller; `cancel` reports a dismissal. Either way
// the caller closes it. Main thread only.
class MacAddToSessionViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QStringList existingApps READ existingAppsList WRITE setExistingApps NOTIFY rowsChanged)
    Q_PROPERTY(QStringList existingWebsites READ existingWebsitesList WRITE setExistingWebsites NOTIFY
                   existingWebsitesChanged)
    Q_PROPERTY(bool isLoadingApps READ isLoadingApps NOTIFY installedAppsChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString newWebsite READ newWebsite WRITE setNewWebsite NOTIFY newWebsiteChanged)
    Q_PROPERTY(bool canAddWebsite READ canAddWebsite NOTIFY newWebsiteChanged)
    // "Enter a website such as youtube.com" after a refused entry, else empty.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // "Enter website URL (e.g., youtube.com)"
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QStringList addedWebsites READ addedWebsites NOTIFY addedWebsitesChanged)
    // Rows of `filteredApps`: appRow fields, `isExisting` and `isSelected`.
    Q_PROPERTY(QVariantList filteredApps READ filteredAppRows NOTIFY rowsChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY canAddChanged)

public:
    // On the program's scan.
    explicit MacAddToSessionViewModel(QObject *parent = nullptr);
    explicit MacAddToSessionViewModel(InstalledAppsLoader loader, QObject *parent = nullptr);
    ~MacAddToSessionViewModel() override;

    const QSet<QString> &existingApps() const { return m_existingApps; }
    QStringList existingAppsList() const;
    void setExistingApps(const QStringList &apps);
    const QSet<QString> &existingWebsites() const { return m_existingWebsites; }
    QStringList existingWebsitesList() const;
    void setExistingWebsites(const QStringList &websites);
    bool isLoadingApps() const { return m_isLoadingApps; }
    const QString &searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    const QString &newWebsite() const { return m_newWebsite; }
    void setNewWebsite(const QString &text);
    bool canAddWebsite() const { return !m_newWebsite.isEmpty(); }
    const QString &errorMessage() const { return m_errorMessage; }
    QString placeholder() const;
    const QStringList &addedWebsites() const { return m_addedWebsites; }
    const QSet<QString> &selectedApps() const { return m_selectedApps; }
    const QList<MacAppInfo> &installedApps() const { return m_installedApps; }
    QList<MacAppInfo> filteredApps() const;
    QVariantList filteredAppRows() const;
    bool canAdd() const { return !m_selectedApps.isEmpty() || !m_addedWebsites.isEmpty(); }

    // Scans once per sheet, logging "[AddToSession] Loading installed apps…" and
    // "[AddToSession] Loaded <count> apps in <seconds>s".
    Q_INVOKABLE void loadApps();
    // Nothing for an app the session blocks; else ticks or unticks it.
    Q_INVOKABLE void toggleApp(const QString &bundleIdentifier);
    // Adds the normalised field unless the session or this sheet has it, and empties the
    // field; a refused entry adds nothing, keeps the field and sets `errorMessage`.
    Q_INVOKABLE void addWebsite();
    Q_INVOKABLE void removeWebsite(const QString &website);
    // "Add": emits `addRequested` while `canAdd`.
    Q_INVOKABLE void add();
    // "Cancel"
    Q_INVOKABLE void cancel();
    // The sheet closed: a scan that ends later changes nothing.
    Q_INVOKABLE void disappear();

signals:
    void addRequested(const QStringList &apps, const QStringList &websites);
    void dismissRequested();
    void existingWebsitesChanged();
    void installedAppsChanged();
    void searchTextChanged();
    void newWebsiteChanged();
    void errorMessageChanged();
    void addedWebsitesChanged();
    void rowsChanged();
    void canAddChanged();

private:
    void setErrorMessage(const QString &message);

    InstalledAppsLoader m_loader;
    QSet<QString> m_existingApps;
    QSet<QString> m_existingWebsites;
    QList<MacAppInfo> m_installedApps;
    QString m_searchText;
    QSet<QString> m_selectedApps;
    QString m_newWebsite;
    QString m_errorMessage;
    QStringList m_addedWebsites;
    bool m_isLoadingApps = true;
    bool m_scanStarted = false;
    std::shared_ptr<bool> m_shown = std::make_shared<bool>(true);
};

// The detail sheet of one running session: countdown, ring and timeline values ticking every
// second, the card's lists (the engine's live lists of a session on this Mac first, then the
// record's), the phone counts, and the add sheet. It asks to close (`dismissRequested`, once)
// at the first tick at or after the end time. Main thread only.
class MacActiveSessionViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the home screen with its record")

    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool isStrict READ isStrict CONSTANT)
    Q_PROPERTY(bool showExtend READ showExtend CONSTANT)
    Q_PROPERTY(bool showStop READ showStop CONSTANT)
    Q_PROPERTY(bool canAddContent READ canAddContent CONSTANT)
    Q_PROPERTY(QDateTime startTime READ startTime CONSTANT)
    Q_PROPERTY(QDateTime endTime READ endTime CONSTANT)
    Q_PROPERTY(QDateTime now READ now NOTIFY tick)
    Q_PROPERTY(double remainingSeconds READ remainingSeconds NOTIFY tick)
    Q_PROPERTY(double progress READ progress NOTIFY tick)
    Q_PROPERTY(QString timeLeft READ timeLeft NOTIFY tick)
    // 40 under an hour left, 32 from an hour on.
    Q_PROPERTY(int timeLeftFontSize READ timeLeftFontSize NOTIFY tick)
    // "12:05 remaining"
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY tick)
    // {bundleIdentifier, name, icon ("" when none)} per displayed app.
    Q_PROPERTY(QVariantList displayedApps READ displayedAppRows NOTIFY contentChanged)
    Q_PROPERTY(QStringList displayedWebsites READ displayedWebsites NOTIFY contentChanged)
    // "Websites are not blocked: …" while this computer could not block this session's websites.
    Q_PROPERTY(QString websitesNotBlocked READ websitesNotBlocked NOTIFY contentChanged)
    Q_PROPERTY(bool hasListContent READ hasListContent NOTIFY contentChanged)
    Q_PROPERTY(bool showsMacGroup READ showsMacGroup NOTIFY contentChanged)
    Q_PROPERTY(bool showsPhoneGroup READ showsPhoneGroup CONSTANT)
    // {icon, text} per phone count row: apps, categories, websites.
    Q_PROPERTY(QVariantList phoneRows READ phoneRows CONSTANT)
    Q_PROPERTY(bool showingAddContent READ showingAddContent WRITE setShowingAddContent NOTIFY
                   showingAddContentChanged)
    // The add sheet's model while it shows, else null.
    Q_PROPERTY(QObject *addContentModel READ addContentModel NOTIFY showingAddContentChanged)

public:
    struct Services {
        // The engine's current sessions and their changes.
        HomeSources &sources;
        // Where `appNameAndIcon` finds installed apps.
        Workspace &workspace;
        MainLoop &mainLoop;
        const Clock &clock;
        InstalledAppsLoader loader;
        // Where `appNameAndIcon` finds apps that are no bundles (the desktop entries on Linux).
        const InstalledApplications *entries = nullptr;
    };

    MacActiveSessionViewModel(MacActiveSessionDetail detail, const Services &services, QObject *parent = nullptr);
    ~MacActiveSessionViewModel() override;

    const MacActiveSessionDetail &detail() const { return m_detail; }
    QString name() const { return m_detail.name; }
    bool isStrict() const { return m_detail.isStrict; }
    bool showExtend() const { return m_detail.showExtend; }
    bool showStop() const { return m_detail.showStop; }
    bool canAddContent() const { return bool(m_detail.onAddContent); }
    QDateTime startTime() const { return m_detail.startTime; }
    QDateTime endTime() const { return m_detail.endTime; }
    QDateTime now() const { return m_now; }
    double remainingSeconds() const;
    double progress() const;
    QString timeLeft() const { return timeLeftString(remainingSeconds()); }
    int timeLeftFontSize() const { return remainingSeconds() < 3600 ? 40 : 32; }
    QString accessibilityLabel() const { return timeLeft() + QStringLiteral(" remaining"); }

    QStringList displayedApps() const;
    QVariantList displayedAppRows() const;
    QStringList displayedWebsites() const;
    QString websitesNotBlocked() const;
    bool hasListContent() const;
    bool showsMacGroup() const;
    bool showsPhoneGroup() const;
    QVariantList phoneRows() const;

    struct NameAndIcon {
        QString name;
        // The icon's image address; none for an app that is not installed.
        std::optional<QString> icon;
    };
    NameAndIcon appNameAndIcon(const QString &bundleIdentifier) const;

    bool showingAddContent() const { return m_addContent != nullptr; }
    void setShowingAddContent(bool showing);
    QObject *addContentModel() const;
    MacAddToSessionViewModel *addContent() const { return m_addContent; }

    Q_INVOKABLE void extend();
    Q_INVOKABLE void stop();
    // The back chevron.
    Q_INVOKABLE void close();

signals:
    void tick();
    void contentChanged();
    void showingAddContentChanged();
    // The sheet asks its presenter to close it.
    void dismissRequested();

private:
    void onTick();

    MacActiveSessionDetail m_detail;
    Services m_services;
    QDateTime m_now;
    std::unique_ptr<Timer> m_timer;
    bool m_closedAtEnd = false;
    QPointer<MacAddToSessionViewModel> m_addContent;
};
