import QtQuick
import QtQuick.Controls

// A rounded-border text field.
TextField {
    id: field
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body
    color: Theme.text
    placeholderTextColor: Theme.tertiaryText
    leftPadding: 10
    rightPadding: 10
    selectByMouse: true
    background: Rectangle {
        implicitHeight: 30
        radius: 7
        color: "white"
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.accent : "#d8cfc7"
    }
}
