#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace MacOnboarding {
// The onboarding pages, in order.
enum MacOnboardingStep { welcome = 0, features = 1, permissions = 2, signIn = 3, complete = 4 };

// One system permission as onboarding shows it; never stored.
enum MacOnboardingPermissionState { granted, needsRequest, denied, noBrowserRunning };
} // namespace MacOnboarding

using MacOnboardingStep = MacOnboarding::MacOnboardingStep;
using MacOnboardingPermissionState = MacOnboarding::MacOnboardingPermissionState;

// Every step, in declaration order.
const QList<MacOnboardingStep> &allMacOnboardingSteps();
// The step of a raw value; none outside 0...4.
std::optional<MacOnboardingStep> macOnboardingStep(int rawValue);

// One card of the features page.
struct MacOnboardingFeature {
    QString id;
    QString icon;
    QString title;
    QString subtitle;
    bool isBeta = false;

    // The six features, in the order the page shows them.
    static const QList<MacOnboardingFeature> &all();
};

// A row of the completion page's summary.
struct SummaryRowModel {
    QString icon;
    QString label;
    friend bool operator==(const SummaryRowModel &, const SummaryRowModel &) = default;
};

// The rules the onboarding pages show; QML reads them, and the steps, states and row controls
// by their names (QML reaches only capitalised enumerators), as `MacOnboardingPages`.
class MacOnboardingPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int welcome READ welcomeValue CONSTANT)
    Q_PROPERTY(int features READ featuresValue CONSTANT)
    Q_PROPERTY(int permissions READ permissionsValue CONSTANT)
    Q_PROPERTY(int signIn READ signInValue CONSTANT)
    Q_PROPERTY(int complete READ completeValue CONSTANT)
    Q_PROPERTY(int granted READ grantedValue CONSTANT)
    Q_PROPERTY(int needsRequest READ needsRequestValue CONSTANT)
    Q_PROPERTY(int denied READ deniedValue CONSTANT)
    Q_PROPERTY(int noBrowserRunning READ noBrowserRunningValue CONSTANT)
    Q_PROPERTY(int grantedMark READ grantedMarkValue CONSTANT)
    Q_PROPERTY(int openSettingsButton READ openSettingsButtonValue CONSTANT)
    Q_PROPERTY(int grantButton READ grantButtonValue CONSTANT)

public:
    enum RowControl { grantedMark, openSettingsButton, grantButton };

    static constexpr int welcomeValue() { return MacOnboarding::welcome; }
    static constexpr int featuresValue() { return MacOnboarding::features; }
    static constexpr int permissionsValue() { return MacOnboarding::permissions; }
    static constexpr int signInValue() { return MacOnboarding::signIn; }
    static constexpr int completeValue() { return MacOnboarding::complete; }
    static constexpr int grantedValue() { return MacOnboarding::granted; }
    static constexpr int needsRequestValue() { return MacOnboarding::needsRequest; }
    static constexpr int deniedValue() { return MacOnboarding::denied; }
    static constexpr int noBrowserRunningValue() { return MacOnboarding::noBrowserRunning; }
    static constexpr int grantedMarkValue() { return RowControl::grantedMark; }
    static constexpr int openSettingsButtonValue() { return RowControl::openSettingsButton; }
    static constexpr int grantButtonValue() { return RowControl::grantButton; }


    using QObject::QObject;

    static RowControl permissionRowControl(MacOnboardingPermissionState state);
    // The hint on what the browsers need next: only after the automation action asked for it, and
    // only while automation is neither granted nor refused.
    static bool browserHintVisible(bool showBrowserHint, MacOnboardingPermissionState automationState);
    static QString continueLabel(bool allPermissionsGranted);
    // A feature this desktop cannot do (by its title) says so instead of being ready.
    static QList<SummaryRowModel> summaryRows(MacOnboardingPermissionState notifications,
                                              MacOnboardingPermissionState accessibility,
                                              MacOnboardingPermissionState automation,
                                              const QStringList &unavailableFeatures = {});

    Q_INVOKABLE int rowControl(int state) const;
    Q_INVOKABLE bool hintVisible(bool showBrowserHint, int automationState) const;
    Q_INVOKABLE QString continueTitle(bool allPermissionsGranted) const;
    // Maps of "icon" and "label".
    Q_INVOKABLE QVariantList summary(int notifications, int accessibility, int automation,
                                     const QStringList &unavailableFeatures = {}) const;
    // Maps of the feature fields; website blocking names `browserNames`, the browsers found here.
    Q_INVOKABLE QVariantList featureList(const QStringList &browserNames = {}) const;
};
