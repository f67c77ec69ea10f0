import QtQuick
import QtQuick.Controls

// A push button of the window: standard (light, outlined) or prominent (accent-filled), with an
// optional leading symbol. Hover and press darken it.
Button {
    id: control
    property bool prominent: false
    // A destructive action: filled in red.
    property bool destructive: false
    property string symbol
    property real symbolSize: 15

    font.family: Theme.fontFamily
    font.pixelSize: Theme.body
    font.weight: prominent || destructive ? Font.DemiBold : Font.Medium
    leftPadding: text ? 14 : 9
    rightPadding: text ? 14 : 9
    topPadding: 7
    bottomPadding: 7
    hoverEnabled: true

    readonly property bool filled: prominent || destructive
    readonly property color foreground: filled ? "white" : Theme.text

    // Centred, so that a button stretched to a width keeps its label in the middle.
    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        Row {
            id: label
            anchors.centerIn: parent
            spacing: 6
            Symbol {
                visible: control.symbol !== ""
                name: control.symbol
                size: control.symbolSize
                color: control.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                visible: control.text !== ""
                text: control.text
                font: control.font
                color: control.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        implicitHeight: 32
        radius: 8
        color: control.destructive
               ? (control.down ? "#b3261e" : control.hovered ? "#c92f26" : "#dc3b31")
               : control.prominent
               ? (control.down ? Theme.accentPressed : control.hovered ? Theme.accentHover : Theme.accent)
               : (control.down ? "#e6dfd8" : control.hovered ? "#f4efea" : "white")
        border.width: control.filled ? 0 : 1
        border.color: control.hovered ? "#d3c9c0" : "#e0d8d0"
        Behavior on color { ColorAnimation { duration: 100 } }
    }
}
