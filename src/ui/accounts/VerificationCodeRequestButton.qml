import QtQuick
import QtQuick.Controls.Basic

// The button beside an SMS-code field, bound to its controller: the title counts down during
// the cooldown, and a small spinner stands before it while a request runs.
Button {
    id: root
    property QtObject controller

    enabled: controller !== null && controller.enabled
    implicitHeight: 32
    leftPadding: 12
    rightPadding: 12
    onClicked: if (controller) controller.press()

    contentItem: Row {
        spacing: 6
        BusyIndicator {
            visible: root.controller !== null && root.controller.isRequesting
            running: visible
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            objectName: root.objectName + "Title"
            text: root.controller ? root.controller.title : ""
            font.pixelSize: AccountTheme.body
            color: root.enabled ? AccountTheme.accent : AccountTheme.secondary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: 7
        color: root.down ? "#e6e6ea" : "#ffffff"
        border.color: AccountTheme.fieldBorder
        opacity: root.enabled ? 1 : 0.7
    }
}
