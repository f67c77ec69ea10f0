import QtQuick
import QtQuick.Controls.Basic

// Wraps a view: while presented, the view is disabled and a dimmed layer with a progress card
// covers all of it.
Item {
    id: root
    property bool isPresented: false
    default property alias content: wrapped.data

    Item {
        id: wrapped
        anchors.fill: parent
        enabled: !root.isPresented
    }

    Rectangle {
        objectName: "busyOverlay"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.08)
        opacity: root.isPresented ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }

        // Swallows clicks and wheel turns meant for the view underneath; not while fading out.
        MouseArea {
            anchors.fill: parent
            enabled: root.isPresented
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => wheel.accepted = true
        }

        Rectangle {
            anchors.centerIn: parent
            width: card.implicitWidth + 56
            height: card.implicitHeight + 40
            radius: 16
            color: AccountTheme.material
            border.color: Qt.rgba(0, 0, 0, 0.06)

            Column {
                id: card
                anchors.centerIn: parent
                spacing: 12
                BusyIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: root.isPresented
                    implicitWidth: 40
                    implicitHeight: 40
                }
                Label {
                    objectName: "busyOverlayLabel"
                    text: "正在处理，请稍候…"
                    font.pixelSize: AccountTheme.body
                    color: AccountTheme.label
                }
            }
        }
    }
}
