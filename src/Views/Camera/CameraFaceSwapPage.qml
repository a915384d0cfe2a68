import QtQuick
import QtQuick.Controls
import Dorv

// The camera screen's Face Swap page: the source face, the models in place and the face
// enhancement.
Column {
    id: page
    objectName: "dorvCamera.faceSwapPage"
    property DorvCameraSettingsViewModel model
    // Bumped on every change the manager publishes: the model rows are tested again.
    property int revision: 0

    width: parent ? parent.width : implicitWidth
    spacing: 20

    Connections {
        target: page.model
        function onChanged() { page.revision += 1 }
    }

    CameraPageTitle { text: "Face Swap" }

    WarmGroupBoxStyle {
        title: "Source Face"
        Column {
            width: parent.width
            spacing: 12

            Item {
                visible: page.model.hasSourceImage
                width: parent.width
                height: sourceImage.height
                CameraPreviewView {
                    id: sourceImage
                    objectName: "dorvCamera.sourceImage"
                    readonly property real aspect: imageSize.height > 0 ? imageSize.width / imageSize.height : 1
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: Math.min(200, parent.width / aspect)
                    width: height * aspect
                    image: page.model.sourceImage
                    background: "transparent"
                    radius: 8
                }
            }

            Rectangle {
                objectName: "dorvCamera.sourcePlaceholder"
                visible: !page.model.hasSourceImage
                width: parent.width
                height: 150
                radius: 8
                color: Qt.rgba(1, 1, 1, drop.containsDrag ? 0.1 : 0.05)

                Column {
                    anchors.centerIn: parent
                    spacing: 8
                    DorvIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "face.smiling"
                        size: 40
                        color: Theme.textSecondary
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Drop an image here or click to select"
                        font: Theme.caption
                        color: Theme.textSecondary
                    }
                }

                DropArea {
                    id: drop
                    anchors.fill: parent
                    keys: ["text/uri-list"]
                    onDropped: (event) => {
                        if (event.hasUrls && event.urls.length > 0)
                            page.model.takeImageFile(event.urls[0]);
                    }
                }
                TapHandler { onTapped: page.model.selectImage() }
                PointingHandCursor {}
            }

            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                KitButton {
                    objectName: "dorvCamera.selectImageButton"
                    text: "Select Image..."
                    onClicked: page.model.selectImage()
                }
                KitButton {
                    objectName: "dorvCamera.clearButton"
                    visible: page.model.hasSourceImage
                    text: "Clear"
                    textColor: Theme.systemRed
                    onClicked: page.model.clearSourceImage()
                }
            }
        }
    }

    WarmGroupBoxStyle {
        title: "Models"
        Column {
            width: parent.width
            spacing: 12

            Repeater {
                model: { page.revision; return page.model.modelRows(); }
                delegate: Row {
                    id: modelRow
                    required property var modelData
                    objectName: "dorvCamera.model." + modelData.fileName
                    spacing: 8
                    DorvIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: modelRow.modelData.icon
                        size: 16
                        color: modelRow.modelData.installed ? Theme.systemGreen : Theme.textSecondary
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text {
                            text: modelRow.modelData.name
                            font: Theme.caption
                            color: Theme.textPrimary
                        }
                        Text {
                            text: modelRow.modelData.sizeText
                            font: Theme.caption2
                            color: Theme.textSecondary
                        }
                    }
                }
            }

            Rectangle {
                width: parent.width
                height: 1
                color: Qt.rgba(1, 1, 1, 0.1)
            }

            TextEdit {
                objectName: "dorvCamera.modelsNote"
                width: parent.width
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                text: { page.revision; return page.model.modelsNote(); }
                font: Theme.caption2
                color: Theme.textSecondary
                selectionColor: Theme.accent
            }

            KitButton {
                objectName: "dorvCamera.openModelsFolderButton"
                text: "Open Models Folder"
                onClicked: page.model.openModelsFolder()
            }
        }
    }

    WarmGroupBoxStyle {
        title: "Enhancement"
        Column {
            width: parent.width
            spacing: 12

            Row {
                spacing: 8
                KitSwitch {
                    objectName: "dorvCamera.enhancementToggle"
                    anchors.verticalCenter: parent.verticalCenter
                    checked: page.model.faceEnhancementEnabled
                    onToggled: page.model.faceEnhancementEnabled = checked
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Face Enhancement (GFPGAN)"
                    font: Theme.body
                    color: Theme.textPrimary
                }
            }

            Item {
                objectName: "dorvCamera.strengthRow"
                visible: page.model.faceEnhancementEnabled
                width: parent.width
                height: Math.max(strength.implicitHeight, strengthLabel.implicitHeight)

                Text {
                    id: strengthLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Strength"
                    font: Theme.body
                    color: Theme.textPrimary
                }
                Slider {
                    id: strength
                    objectName: "dorvCamera.strengthSlider"
                    anchors.left: strengthLabel.right
                    anchors.leftMargin: 8
                    anchors.right: strengthText.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    from: 0
                    to: 1
                    stepSize: 0.1
                    snapMode: Slider.SnapAlways
                    value: page.model.enhancementStrength
                    background: Rectangle {
                        x: strength.leftPadding
                        y: strength.topPadding + strength.availableHeight / 2 - height / 2
                        width: strength.availableWidth
                        height: 4
                        radius: 2
                        color: Qt.rgba(1, 1, 1, 0.16)
                        Rectangle {
                            width: strength.visualPosition * parent.width
                            height: parent.height
                            radius: 2
                            color: Theme.accent
                        }
                    }
                    handle: Rectangle {
                        x: strength.leftPadding + strength.visualPosition * (strength.availableWidth - width)
                        y: strength.topPadding + strength.availableHeight / 2 - height / 2
                        width: 16
                        height: 16
                        radius: 8
                        color: "white"
                    }
                    onMoved: {
                        page.model.enhancementStrength = strength.value;
                        strength.value = Qt.binding(() => page.model.enhancementStrength);
                    }
                }
                Text {
                    id: strengthText
                    objectName: "dorvCamera.strengthText"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    horizontalAlignment: Text.AlignRight
                    text: page.model.strengthText
                    font: Theme.caption
                    color: Theme.textSecondary
                }
            }
        }
    }
}
