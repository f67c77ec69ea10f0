import QtQuick
import QtQuick.Controls.Basic

// A label with a symbol before its text, both in the secondary colour (the symbols are drawn
// in it); the text can be made selectable.
Row {
    id: root
    property string symbol
    property alias text: label.text
    property alias font: label.font
    readonly property color color: AccountTheme.secondary
    property alias wrapMode: label.wrapMode
    property alias textFormat: label.textFormat
    property real textWidth: -1
    property bool selectable: false

    spacing: 6

    Item {
        width: label.font.pixelSize + 3
        height: width
        anchors.top: parent.top
        anchors.topMargin: Math.max(0, (label.font.pixelSize * 1.45 - height) / 2)
        Image {
            anchors.fill: parent
            source: root.symbol ? "assets/" + root.symbol + ".svg" : ""
            sourceSize: Qt.size(width * 2, height * 2)
        }
    }
    TextEdit {
        id: label
        objectName: root.objectName + "Text"
        readOnly: true
        selectByMouse: root.selectable
        activeFocusOnPress: root.selectable
        textFormat: TextEdit.PlainText
        color: root.color
        selectionColor: AccountTheme.accent
        width: root.textWidth >= 0 ? root.textWidth : implicitWidth
    }
}
