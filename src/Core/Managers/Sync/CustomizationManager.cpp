/*
 * Keeps the block page's look, its all-devices flag and the time of the last save, and moves them
 * between the preferences, the browsers and the user document. A save goes through the setters,
 * which store and signal, then stamps the time and pushes. A remote document goes through the same
 * setters but is not pushed back. The look lives in up to two stores, the standard preferences and
 * the app group's suite, and the suite's copy wins at launch.
 */
#include "Core/Managers/Sync/CustomizationManager.h"

#include "Core/Models/AppGroupIdentifier.h"
#include "Core/Models/JsonCoding.h"
#include "Core/Services/FirebaseBackendService.h"
#include "Core/Services/UserService.h"
#include "Platform/Browser/BrowserService.h"
#include "Platform/Cloud/AuthClient.h"
#include "Platform/PlatformServices.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Runtime/Console.h"
#include "Platform/Runtime/Preferences.h"

namespace {

// The three names below are document fields. This one and the next are also preference keys, so
// renaming them would lose stored values and break the exchange with other devices.
const QString kSharedKey = QStringLiteral("DorvScreenCustomizationShared");
const QString kModifiedAtKey = QStringLiteral("DorvScreenCustomizationModifiedAt");
const QString kDocumentLook = QStringLiteral("DorvScreenCustomization");

std::optional<DorvScreenCustomization> decodeStored(const Preferences *store, const QString &key)
{
    // A missing store, a missing key and bytes that do not decode give the same answer: nothing
    // stored.
    if (!store)
        return std::nullopt;
    const std::optional<QByteArray> bytes = store->data(key);
    if (!bytes)
        return std::nullopt;
    return Json::tryDecode<DorvScreenCustomization>(*bytes);
}

} // namespace

CustomizationManager::CustomizationManager(Preferences &standard, Preferences *appGroup, QString appGroupID,
                                           BackendServiceProtocol &backend, Clock &clock,
                                           NotificationCenter &notifications, QObject *parent)
    : QObject(parent), m_standard(standard), m_appGroup(appGroup), m_backend(backend), m_clock(clock),
      m_customizationKey(QStringLiteral("dorvScreenCustomization")), m_appGroupID(std::move(appGroupID))
{
    m_useForAllDevices = m_standard.boolForKey(kSharedKey);
    // The suite is read first, then the standard preferences, then the built-in look.
    if (auto look = decodeStored(m_appGroup, m_customizationKey))
        m_dorvScreenCustomization = *look;
    else if (auto local = decodeStored(&m_standard, m_customizationKey))
        m_dorvScreenCustomization = *local;
    else
        m_dorvScreenCustomization = builtInCustomization();

    // A look stored by an older version only in the standard preferences is copied into the
    // app group's suite, where the block page reads it.
    const bool inSuite = m_appGroup && m_appGroup->data(m_customizationKey).has_value();
    if (!inSuite && m_standard.data(m_customizationKey).has_value())
        persistLocally();

    // The observation captures this and is held as a member, so it is tied to the manager's life.
    m_signOutObservation =
        NotificationObservation(notifications, UserService::didSignOutNotification,
                                [this](const QString &, const QVariantMap &) { clearSignedOutAccountData(); });
}

CustomizationManager &CustomizationManager::shared()
{
    static CustomizationManager *instance = [] {
        PlatformServices &services = PlatformServices::defaults();
        const QString group = appGroupIdentifier();
        auto *manager =
            new CustomizationManager(*services.standardPreferences, services.appGroupPreferences(group), group,
                                     FirebaseBackendService::shared(), *services.clock, *services.notifications);
        if (services.browsers)
            manager->followBrowsers(*services.browsers);
        return manager;
    }();
    return *instance;
}

DorvScreenCustomization CustomizationManager::builtInCustomization()
{
    return {QStringLiteral("App dorved"), QStringLiteral("Stay focused! Go Work!"), QStringLiteral("primary"),
            QStringLiteral("white")};
}

void CustomizationManager::setDorvScreenCustomization(const DorvScreenCustomization &look)
{
    // The signal comes after the member is set and stored, because the browsers' slot reads both
    // when it builds the page look.
    m_dorvScreenCustomization = look;
    persistLocally();
    emit dorvScreenCustomizationChanged();
}

void CustomizationManager::setUseForAllDevices(bool useForAllDevices)
{
    m_useForAllDevices = useForAllDevices;
    saveUseForAllDevices();
    emit useForAllDevicesChanged();
}

bool CustomizationManager::hasStoredCustomization() const
{
    if (m_appGroup && m_appGroup->data(m_customizationKey).has_value())
        return true;
    return m_standard.data(m_customizationKey).has_value();
}

BrowserProtocol::Look CustomizationManager::browserPageLook() const
{
    // Without stored bytes the browsers get their page's own default, not the built-in look held
    // in memory.
    if (!hasStoredCustomization())
        return BrowserProtocol::defaultLook();
    const DorvScreenCustomization &look = m_dorvScreenCustomization;
    return BrowserProtocol::pageLook(look.title, look.message, look.backgroundColor, look.textColor);
}

void CustomizationManager::followBrowsers(BrowserService &browsers)
{
    browsers.setLook(browserPageLook());
    // The connection ends with this manager, but the lambda keeps a reference to the browser
    // service, which must live as long as the manager signals.
    connect(this, &CustomizationManager::dorvScreenCustomizationChanged, this,
            [this, &browsers] { browsers.setLook(browserPageLook()); });
}

void CustomizationManager::persistLocally()
{
    QByteArray bytes;
    try {
        bytes = Json::serialize(m_dorvScreenCustomization.toJson());
    } catch (const EncodingError &) {
        // A look that cannot be encoded leaves both stored copies as they were.
        return;
    }
    m_standard.setData(m_customizationKey, bytes);
    if (m_appGroup)
        m_appGroup->setData(m_customizationKey, bytes);
}

void CustomizationManager::saveUseForAllDevices()
{
    m_standard.setBool(kSharedKey, m_useForAllDevices);
}

void CustomizationManager::save(const DorvScreenCustomization &look, bool useForAllDevices)
{
    setDorvScreenCustomization(look);
    setUseForAllDevices(useForAllDevices);
    // Seconds since 1970 with milliseconds as the fraction: 1,500 ms becomes 1.5. The same number
    // is stored here and sent, so this device's own write coming back is not newer.
    const double stamp = double(m_clock.now().toMSecsSinceEpoch()) / 1000.0;
    m_standard.setDouble(kModifiedAtKey, stamp);
    pushToBackend(stamp);
}

void CustomizationManager::pushToBackend(double modifiedAt)
{
    const std::optional<AuthUser> user = m_backend.auth().currentUser();
    // Signed out, the save stays local.
    if (!user)
        return;
    DocumentFields fields;
    fields.emplace(kDocumentLook, DocumentValue::fromJson(QJsonValue(m_dorvScreenCustomization.toJson())));
    fields.emplace(kSharedKey, m_useForAllDevices);
    fields.emplace(kModifiedAtKey, modifiedAt);
    m_backend.updateUser(user->uid, fields, [](const std::optional<DocumentError> &error) {
        if (error)
            consoleLog(QStringLiteral("⚠️ [Customization] Failed to push to backend: ") +
                       error->localizedDescription());
    });
}

void CustomizationManager::applyRemote(const DocumentFields &fields)
{
    const auto flagMember = fields.find(kSharedKey);
    const std::optional<bool> remoteFlag = flagMember == fields.end() ? std::nullopt : flagMember->second.toBool();
    // A document without a readable flag changes nothing here, not even the stamp.
    if (!remoteFlag)
        return;
    const auto stampMember = fields.find(kModifiedAtKey);
    const double remoteStamp = stampMember == fields.end() ? 0.0 : stampMember->second.toDouble().value_or(0.0);
    const double localStamp = m_standard.doubleForKey(kModifiedAtKey);
    // Only a strictly newer stamp is taken. With 150 stored here, 200 is taken and 150 or 140 is
    // not. A local stamp of 0 means nothing was saved here, so a positive remote stamp wins; a
    // missing one reads as 0 and loses.
    if (!(remoteStamp > 0 && (localStamp == 0 || remoteStamp > localStamp)))
        return;

    // The stamp is stored even when the look is not taken below, so the same document is not
    // weighed again.
    m_standard.setDouble(kModifiedAtKey, remoteStamp);
    if (*remoteFlag != m_useForAllDevices)
        setUseForAllDevices(*remoteFlag);
    const auto lookMember = fields.find(kDocumentLook);
    // With the flag off, the other device's look is its own and this device keeps its look.
    if (!*remoteFlag || lookMember == fields.end())
        return;
    const QJsonValue json = lookMember->second.toJson();
    if (!json.isObject())
        return;
    try {
        setDorvScreenCustomization(DorvScreenCustomization::fromJson(json.toObject()));
    } catch (const DecodingError &) {
    }
}

void CustomizationManager::clearSignedOutAccountData()
{
    m_standard.remove(m_customizationKey);
    if (m_appGroup)
        m_appGroup->remove(m_customizationKey);
    m_standard.remove(kSharedKey);
    m_standard.remove(kModifiedAtKey);
    // The members are set directly. The setters would write the look and the flag back under the
    // keys just removed.
    m_dorvScreenCustomization = builtInCustomization();
    m_useForAllDevices = false;
    consoleLog(QStringLiteral("🧹 [Customization] Cleared the signed-out account's block-page look"));
    emit dorvScreenCustomizationChanged();
    emit useForAllDevicesChanged();
}
