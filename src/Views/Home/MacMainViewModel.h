#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class DorvScreenManager;
class Preferences;

// The main window's content: the tab table, the selected tab, what each tab's screen is given
// and the background monitors started when the window appears. Main thread only.
class MacMainViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // The selected tab's place in the declaration order.
    Q_PROPERTY(int selectedTab READ selectedTabIndex WRITE setSelectedTabIndex NOTIFY selectedTabChanged)
    Q_PROPERTY(QString selectedScreen READ selectedScreen NOTIFY selectedTabChanged)
    Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY selectedTabChanged)
    Q_PROPERTY(QVariantList sidebarRows READ sidebarRows CONSTANT)
    // Handed to each home screen it makes; none means the program's shared services.
    Q_PROPERTY(QObject *homeEnvironment READ homeEnvironment WRITE setHomeEnvironment NOTIFY homeEnvironmentChanged)

public:
    enum class MacTab {
        home,
        dorvColor,
        dorvScreen,
        dorvSharing,
        noiseSuppression,
        dorvVoice,
        dorvOutput,
        dorvInput,
        dorvCamera,
        help,
        settings,
    };
    Q_ENUM(MacTab)

    // What the window starts when it appears. The three triggers do nothing when they already run.
    struct BackgroundMonitors {
        DorvScreenManager *eyeBreaks = nullptr;
        std::function<void()> startScheduleMonitoring;
        std::function<void()> startScrollMonitoring;
        std::function<void()> startUsageMonitoring;
    };

    struct Services {
        Preferences &standardPreferences;
        BackgroundMonitors monitors;
    };

    static const QString anonymousUserId;
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 600;
    static constexpr int sidebarMinimumWidth = 180;

    // On the program's shared managers.
    explicit MacMainViewModel(QObject *parent = nullptr);
    MacMainViewModel(Services services, QObject *parent = nullptr);
    ~MacMainViewModel() override;

    // The title, exactly.
    static QString rawValue(MacTab tab);
    // The tab whose title is exactly the text.
    static std::optional<MacTab> tab(const QString &rawValue);
    static QString icon(MacTab tab);
    static const QList<MacTab> &allCases();
    // All but the noise and camera tabs.
    static const QList<MacTab> &sidebarTabs();
    // The QML file of the tab's screen: the home screen, or a page with the feature's title
    // until the feature's screen is built.
    static QString screenSource(MacTab tab);

    MacTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(MacTab tab);
    int selectedTabIndex() const { return int(m_selectedTab); }
    void setSelectedTabIndex(int index);
    QString selectedScreen() const { return screenSource(m_selectedTab); }
    QString selectedTitle() const { return rawValue(m_selectedTab); }
    // One map per sidebar row: tab, title, icon, badge ("BETA" or empty), childLock.
    QVariantList sidebarRows() const;

    // The help tab's user: the stored signed-in user's id, or "anonymous".
    Q_INVOKABLE QString helpUserId() const;

    // The eye breaks only when enabled and not already under way (a countdown, a pause or a
    // break on screen, which a restart would clear), then the three triggers.
    Q_INVOKABLE void startBackgroundMonitors();

    QObject *homeEnvironment() const { return m_homeEnvironment; }
    void setHomeEnvironment(QObject *environment);

signals:
    void selectedTabChanged();
    void homeEnvironmentChanged();

private:
    Services &services();

    std::optional<Services> m_services;
    MacTab m_selectedTab = MacTab::home;
    QObject *m_homeEnvironment = nullptr;
};
