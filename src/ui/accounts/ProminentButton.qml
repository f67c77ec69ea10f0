import QtQuick
import QtQuick.Controls.Basic

// Buttons by role: prominent (filled accent, the default), plain bordered, destructive, or a
// link.
Button {
    id: root
    property string role: "prominent"
    property bool large: false

    implicitHeight: role === "link" ? 22 : (large ? 40 : 32)
    leftPadding: role === "link" ? 0 : 14
    rightPadding: role === "link" ? 0 : 14
    font.pixelSize: large ? AccountTheme.body + 1 : AccountTheme.body
    font.weight: role === "prominent" ? Font.DemiBold : Font.Normal

    contentItem: Text {
        text: root.text
        font: root.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        opacity: root.enabled ? 1 : 0.45
        color: root.role === "prominent" ? "#ffffff"
             : root.role === "destructive" ? AccountTheme.destructive
             : root.role === "link" ? (root.hovered ? AccountTheme.accentPressed : AccountTheme.accent)
             : AccountTheme.label
    }
    background: Rectangle {
        visible: root.role !== "link"
        radius: root.large ? 9 : 7
        color: root.role === "prominent"
               ? (root.enabled ? (root.down ? AccountTheme.accentPressed : AccountTheme.accent) : "#a9cdfa")
               : (root.down ? "#e6e6ea" : "#ffffff")
        border.width: root.role === "prominent" ? 0 : 1
        border.color: AccountTheme.fieldBorder
    }
}
