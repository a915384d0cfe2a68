import QtQuick
import QtQuick.Controls
import Dorv

// The noise tab: the section list beside the shown section, made anew each time it is shown,
// and the voice-profile wizard sheet.
Item {
    id: screen
    property DorvNoiseSettingsViewModel model: DorvNoiseSettingsViewModel {}
    // What the main window hands every screen; this one runs on the shared managers.
    property QtObject environment: null

    objectName: "dorvNoiseSettings"
    implicitWidth: 1000
    implicitHeight: 700

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    MacSectionSidebar {
        id: sidebar
        objectName: "dorvNoiseSettings.sidebar"
        height: parent.height
        sections: screen.model.sections.map(section => section.title)
        title: function(section) { return section }
        icon: function(section) {
            const found = screen.model.sections.find(candidate => candidate.title === section);
            return found ? found.icon : "";
        }
        onSelected: section => screen.model.selectedSection = section
    }
    Binding {
        target: sidebar
        property: "selection"
        value: screen.model.selectedSection.length > 0 ? screen.model.selectedSection : null
    }

    MacTabPage {
        objectName: "dorvNoiseSettings.page"
        anchors.left: sidebar.right
        anchors.right: parent.right
        height: parent.height

        SoundServerNotice {
            width: parent.width
            text: screen.model.soundServerMessage
        }
        Loader {
            id: section
            objectName: "dorvNoiseSettings.section"
            width: parent.width
            sourceComponent: {
                switch (screen.model.shownSection) {
                case "Voice Profile": return voiceProfileTab;
                case "Devices": return devicesTab;
                case "Testing": return testingTab;
                default: return generalTab;
                }
            }
        }
    }

    Component {
        id: generalTab
        GeneralSection { model: screen.model.sectionModel }
    }
    Component {
        id: voiceProfileTab
        VoiceProfileSection { model: screen.model.sectionModel }
    }
    Component {
        id: devicesTab
        DevicesSection { model: screen.model.sectionModel }
    }
    Component {
        id: testingTab
        TestingSection { model: screen.model.sectionModel }
    }

    Sheet {
        objectName: "dorvNoiseSettings.wizardSheet"
        presented: screen.model.showVoiceProfileWizard
        onDismissed: screen.model.closeVoiceProfileWizard()
        Loader {
            active: screen.model.showVoiceProfileWizard
            sourceComponent: VoiceProfileWizardView { sheet: screen.model.wizard }
        }
    }
}
