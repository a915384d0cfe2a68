#pragma once

#include "Core/Models/DorvScreenCustomization.h"
#include "Platform/Browser/BrowserProtocol.h"
#include "Platform/Cloud/DocumentValue.h"
#include "Platform/Desktop/NotificationCenter.h"

#include <QObject>
#include <QString>

class BackendServiceProtocol;
class BrowserService;
class Clock;
class Preferences;

// The block page's look: kept in the standard preferences and in the app group's suite,
// sent to the user's cloud document on save, and taken over from another device that saved a
// newer look for all devices. Used on the main thread.
class CustomizationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(DorvScreenCustomization dorvScreenCustomization READ dorvScreenCustomization WRITE
                   setDorvScreenCustomization NOTIFY dorvScreenCustomizationChanged)
    Q_PROPERTY(bool useForAllDevices READ useForAllDevices WRITE setUseForAllDevices NOTIFY useForAllDevicesChanged)

public:
    // `appGroup` is the app group's preferences suite, or null when it cannot be opened.
    CustomizationManager(Preferences &standard, Preferences *appGroup, QString appGroupID,
                         BackendServiceProtocol &backend, Clock &clock, NotificationCenter &notifications,
                         QObject *parent = nullptr);

    static CustomizationManager &shared();
    static DorvScreenCustomization builtInCustomization();

    DorvScreenCustomization dorvScreenCustomization() const { return m_dorvScreenCustomization; }
    // Stores the look locally at once.
    void setDorvScreenCustomization(const DorvScreenCustomization &look);
    bool useForAllDevices() const { return m_useForAllDevices; }
    // Stores the flag at once.
    void setUseForAllDevices(bool useForAllDevices);

    QString customizationKey() const { return m_customizationKey; }
    QString appGroupID() const { return m_appGroupID; }

    Q_INVOKABLE bool hasStoredCustomization() const;
    // The look of the browser extension's block page: the stored look, as the website blocker's
    // own page shows it, or that page's default look when none is stored.
    BrowserProtocol::Look browserPageLook() const;
    // Gives the browsers' extensions the block page's look now and whenever it changes.
    void followBrowsers(BrowserService &browsers);
    Q_INVOKABLE void save(const DorvScreenCustomization &look, bool useForAllDevices);
    // Takes over the document's look when it is newer and meant for all devices.
    void applyRemote(const DocumentFields &fields);
    void persistLocally();
    void saveUseForAllDevices();
    void pushToBackend(double modifiedAt);

    // After a sign-out (run on the user service's sign-out notification): forgets the
    // signed-out account's look, flag and stamp.
    void clearSignedOutAccountData();

signals:
    void dorvScreenCustomizationChanged();
    void useForAllDevicesChanged();

private:
    Preferences &m_standard;
    Preferences *m_appGroup;
    BackendServiceProtocol &m_backend;
    Clock &m_clock;

    DorvScreenCustomization m_dorvScreenCustomization;
    bool m_useForAllDevices = false;
    QString m_customizationKey;
    QString m_appGroupID;
    NotificationObservation m_signOutObservation;
};
