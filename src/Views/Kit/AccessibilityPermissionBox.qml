import QtQuick
import Dorv

// The banner of a feature that needs Accessibility: "Grant Permission" asks the system and
// polls, the settings button opens the pane and polls, the re-check reads the trust again.
PermissionBanner {
    id: box
    property QtObject accessibilityManager: null

    title: "Accessibility Permission Required"
    grantTitle: "Grant Permission"
    grantAction: function() { if (box.accessibilityManager) box.accessibilityManager.promptAndPoll() }
    openSettingsAction: function() { if (box.accessibilityManager) box.accessibilityManager.openSettingsAndPoll() }
    recheckAction: function() { if (box.accessibilityManager) box.accessibilityManager.refresh() }
}
