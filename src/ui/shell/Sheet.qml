import QtQuick
import QtQuick.Controls

// A modal sheet over the window: dims what is behind it and closes on Escape. It keeps to its
// given size, shrinking only where the window is smaller.
Popup {
    id: sheet
    property real sheetWidth: 680
    property real sheetHeight: 680

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: Math.min(sheetWidth, parent ? parent.width - 40 : sheetWidth)
    height: Math.min(sheetHeight, parent ? parent.height - 40 : sheetHeight)
    padding: 0

    Overlay.modal: Rectangle { color: Qt.rgba(0.12, 0.08, 0.05, 0.28) }

    background: Item {
        SoftShadow {
            anchors.fill: plate
            cornerRadius: plate.radius
            blur: 18
            offsetY: 0
            color: Qt.rgba(0, 0, 0, 0.16)
        }
        Rectangle {
            id: plate
            anchors.fill: parent
            radius: 14
            color: Theme.windowBackground
            border.color: "#e3dbd3"
        }
    }

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 140; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 } }
}
