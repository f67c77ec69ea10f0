import QtQuick
import QtQuick.Controls.Basic

// A rounded-border text field; `secure` hides what is typed.
TextField {
    id: root
    property bool secure: false

    echoMode: secure ? TextInput.Password : TextInput.Normal
    implicitHeight: 34
    leftPadding: 10
    rightPadding: 10
    font.pixelSize: AccountTheme.body
    color: AccountTheme.label
    placeholderTextColor: "#9a9aa0"
    selectByMouse: true
    background: Rectangle {
        radius: 7
        color: root.enabled ? "#ffffff" : "#f5f5f7"
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? AccountTheme.accent : AccountTheme.fieldBorder
    }
}
