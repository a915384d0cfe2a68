import QtQuick
import QtQuick.Controls
import Dorv

// The virtual camera's screen: its four sections beside the selected section's page, or the
// permission gate while the camera may not be used.
Item {
    id: view
    objectName: "dorvCameraSettingsView"
    // None: the environment the main window hands its screens when that is one (tests and
    // screenshots), else one on the program's shared managers, made when the screen is.
    property DorvCameraSettingsViewModel model: null
    property QtObject environment: null

    implicitWidth: 800
    implicitHeight: 700

    Component.onCompleted: {
        if (!view.model && view.environment)
            view.model = view.environment;
        if (!view.model)
            view.model = ownModel.createObject(view);
        view.model.rereadAuthorizationStatus();
    }

    Component {
        id: ownModel
        DorvCameraSettingsViewModel {}
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Loader {
        anchors.fill: parent
        active: view.model !== null
        sourceComponent: frame
    }

    Component {
        id: frame

        Item {
            id: screen
            readonly property DorvCameraSettingsViewModel model: view.model

            MacSectionSidebar {
                id: sidebar
                objectName: "dorvCamera.sidebar"
                height: parent.height
                sections: screen.model.sections.map(row => row.section)
                title: function(section) { return section }
                icon: function(section) {
                    const rows = screen.model.sections;
                    for (let i = 0; i < rows.length; ++i)
                        if (rows[i].section === section)
                            return rows[i].icon;
                    return "";
                }
                onSelected: (section) => screen.model.selectedSection = section
                Binding on selection { value: screen.model.selectedSection }
            }

            Item {
                id: right
                anchors.left: sidebar.right
                anchors.right: parent.right
                height: parent.height

                CameraPermissionGate {
                    anchors.fill: parent
                    visible: screen.model.showsGate
                    model: screen.model
                }

                MacTabPage {
                    anchors.fill: parent
                    visible: !screen.model.showsGate

                    Loader {
                        id: page
                        objectName: "dorvCamera.page"
                        width: parent.width
                        active: !screen.model.showsGate
                        sourceComponent: {
                            switch (screen.model.selectedSection) {
                            case "Avatar": return avatarPage;
                            case "Face Swap": return faceSwapPage;
                            case "Virtual Camera": return virtualCameraPage;
                            default: return generalPage;
                            }
                        }
                    }
                }
            }

            Component {
                id: generalPage
                CameraGeneralPage { model: screen.model }
            }
            Component {
                id: avatarPage
                CameraAvatarPage { model: screen.model }
            }
            Component {
                id: faceSwapPage
                CameraFaceSwapPage { model: screen.model }
            }
            Component {
                id: virtualCameraPage
                CameraVirtualCameraPage { model: screen.model }
            }
        }
    }
}
