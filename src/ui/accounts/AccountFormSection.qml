import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One section of a grouped form: an optional header above a rounded card that stacks its rows.
ColumnLayout {
    id: root
    property string header
    default property alias rows: card.data

    spacing: 6
    Layout.fillWidth: true

    Label {
        visible: root.header.length > 0
        text: root.header
        font.pixelSize: AccountTheme.callout
        font.weight: Font.DemiBold
        color: AccountTheme.secondary
        Layout.leftMargin: 4
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: card.implicitHeight + 24
        radius: 10
        color: AccountTheme.card
        border.color: Qt.rgba(0, 0, 0, 0.07)

        ColumnLayout {
            id: card
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 10
        }
    }
}
