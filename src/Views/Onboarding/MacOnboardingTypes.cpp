/*
 * Holds the fixed content and display rules of the onboarding pages: the steps, the feature cards,
 * and what to show for a given set of permission states. The static functions work on typed enums
 * and keep no state, so C++ code can call them directly. The invokable members are thin adapters
 * for QML: they cast plain integers to the enums, call the static rule and pack rows into variant
 * maps. Feature ids and titles double as lookup keys, so changing one here affects the code that
 * compares against it.
 */
#include "Views/Onboarding/MacOnboardingTypes.h"

#include "Views/Kit/BrowserExtensionGuide.h"

#include <QVariantMap>

const QList<MacOnboardingStep> &allMacOnboardingSteps()
{
    static const QList<MacOnboardingStep> steps = {MacOnboarding::welcome, MacOnboarding::features,
                                                   MacOnboarding::permissions, MacOnboarding::signIn,
                                                   MacOnboarding::complete};
    return steps;
}

// The range test relies on the enumerators running without gaps from 0 to 4: 3 gives signIn, while
// -1 and 5 give none. MacOnboardingPresenter::advance uses that empty result to stop at the end.
std::optional<MacOnboardingStep> macOnboardingStep(int rawValue)
{
    if (rawValue < MacOnboarding::welcome || rawValue > MacOnboarding::complete)
        return std::nullopt;
    return MacOnboardingStep(rawValue);
}

const QList<MacOnboardingFeature> &MacOnboardingFeature::all()
{
    // The ids are matched by MacOnboardingPresenter::featureLimitation and by featureList below,
    // and the titles "Dorv Input" and "Dorv Sharing" by summaryRows. Changing any of them means
    // changing those comparisons too.
    static const QList<MacOnboardingFeature> features = {
        {QStringLiteral("websites"), QStringLiteral("globe"), QStringLiteral("Website dorving"),
         QStringLiteral("Dorv distracting sites in your browsers — enforced at the system level."),
         false},
        {QStringLiteral("sync"), QStringLiteral("iphone"), QStringLiteral("Synced with your iPhone"),
         QStringLiteral("Sessions, schedules, and usage limits started on one device apply on both."), false},
        {QStringLiteral("dorv_screen"), QStringLiteral("desktopcomputer.slash"), QStringLiteral("Dorv Screen"),
         QStringLiteral("20-20-20 eye breaks — a gentle full-screen reminder to look away."), false},
        {QStringLiteral("dorv_sharing"), QStringLiteral("eye.slash"), QStringLiteral("Dorv Sharing"),
         QStringLiteral("Automatically hides sensitive apps and tabs while you screen share."), true},
        {QStringLiteral("dorv_color"), QStringLiteral("paintpalette.fill"), QStringLiteral("Dorv Color"),
         QStringLiteral("Turns the display grayscale to make doomscrolling boring."), false},
        {QStringLiteral("dorv_input"), QStringLiteral("keyboard"), QStringLiteral("Dorv Input"),
         QStringLiteral("Locks the keyboard and touchpad for true hands-off breaks."), false},
    };
    return features;
}

// Picks the control at the end of a permission row. A refused permission leads to the settings,
// since asking again would not help there.
MacOnboardingPages::RowControl MacOnboardingPages::permissionRowControl(MacOnboardingPermissionState state)
{
    switch (state) {
    case MacOnboarding::granted:
        return grantedMark;
    case MacOnboarding::denied:
        return openSettingsButton;
    case MacOnboarding::needsRequest:
    case MacOnboarding::noBrowserRunning:
        break;
    }
    // Reached for needsRequest and for noBrowserRunning: with no browser open the button stays, so
    // the user can try again after starting one.
    return grantButton;
}

bool MacOnboardingPages::browserHintVisible(bool showBrowserHint, MacOnboardingPermissionState automationState)
{
    // That leaves needsRequest and noBrowserRunning as the states in which the hint may show.
    return showBrowserHint && automationState != MacOnboarding::granted && automationState != MacOnboarding::denied;
}

// Onboarding can go on without every permission; the label only tells the user that something is
// still missing.
QString MacOnboardingPages::continueLabel(bool allPermissionsGranted)
{
    return allPermissionsGranted ? QStringLiteral("Continue") : QStringLiteral("Continue anyway");
}

// Ready rows come first, then one row for each unavailable feature. A permission that is not
// granted simply adds no row. With notifications and accessibility granted, no browser running and
// "Dorv Input" unavailable, the rows are "Session alerts enabled" and "Dorv Input does not work on
// this desktop".
QList<SummaryRowModel> MacOnboardingPages::summaryRows(MacOnboardingPermissionState notifications,
                                                       MacOnboardingPermissionState accessibility,
                                                       MacOnboardingPermissionState automation,
                                                       const QStringList &unavailableFeatures)
{
    QList<SummaryRowModel> rows;
    if (notifications == MacOnboarding::granted)
        rows.append({QStringLiteral("bell.fill"), QStringLiteral("Session alerts enabled")});
    // The grant alone is not enough: without the title test, Dorv Input could be listed as ready
    // here and as not working further down.
    if (accessibility == MacOnboarding::granted && !unavailableFeatures.contains(QStringLiteral("Dorv Input")))
        rows.append({QStringLiteral("accessibility"), QStringLiteral("Dorv Input ready")});
    if (automation == MacOnboarding::granted)
        rows.append({QStringLiteral("globe"), QStringLiteral("Website dorving ready in your browser")});
    // Where masks cannot be shown, screen casts and microphones still tell sharing, as the
    // sharing tab says.
    for (const QString &title : unavailableFeatures)
        rows.append({QStringLiteral("exclamationmark.triangle.fill"),
                     title == QLatin1String("Dorv Sharing")
                         ? QStringLiteral("Dorv Sharing sees when your screen is shared but cannot mask apps on "
                                          "this desktop")
                         : title + QStringLiteral(" does not work on this desktop")});
    return rows;
}

// Input and result are numbered by different enums, so the two must not be compared: state 2
// (denied) gives control 1 (openSettingsButton), and state 1 (needsRequest) gives control 2
// (grantButton).
int MacOnboardingPages::rowControl(int state) const
{
    return permissionRowControl(MacOnboardingPermissionState(state));
}

// The caller must pass one of the MacOnboardingPermissionState values, as the integer is cast
// without a range check; the same holds for rowControl and summary.
bool MacOnboardingPages::hintVisible(bool showBrowserHint, int automationState) const
{
    return browserHintVisible(showBrowserHint, MacOnboardingPermissionState(automationState));
}

QString MacOnboardingPages::continueTitle(bool allPermissionsGranted) const
{
    return continueLabel(allPermissionsGranted);
}

// Keeps the row order of summaryRows and turns each row into a map, as QML cannot read the fields
// of a plain struct.
QVariantList MacOnboardingPages::summary(int notifications, int accessibility, int automation,
                                         const QStringList &unavailableFeatures) const
{
    QVariantList list;
    for (const SummaryRowModel &row :
         summaryRows(MacOnboardingPermissionState(notifications), MacOnboardingPermissionState(accessibility),
                     MacOnboardingPermissionState(automation), unavailableFeatures))
        list.append(QVariantMap{{QStringLiteral("icon"), row.icon}, {QStringLiteral("label"), row.label}});
    return list;
}

// Only the "websites" card changes with its argument: its subtitle names the given browsers,
// joined by BrowserExtensionGuide::joinedNames. With an empty list it keeps the general wording
// from all(), which avoids a sentence with a gap where the names belong.
QVariantList MacOnboardingPages::featureList(const QStringList &browserNames) const
{
    QVariantList list;
    for (const MacOnboardingFeature &feature : MacOnboardingFeature::all())
        list.append(QVariantMap{{QStringLiteral("id"), feature.id},
                                {QStringLiteral("icon"), feature.icon},
                                {QStringLiteral("title"), feature.title},
                                {QStringLiteral("subtitle"),
                                 feature.id == QLatin1String("websites") && !browserNames.isEmpty()
                                     ? QStringLiteral("Dorv distracting sites in %1 — enforced at the system level.")
                                           .arg(BrowserExtensionGuide::joinedNames(browserNames))
                                     : feature.subtitle},
                                {QStringLiteral("isBeta"), feature.isBeta}});
    return list;
}
