import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A read-only row of a grouped form: the label, and its value at the trailing edge.
RowLayout {
    id: root
    property string label
    property string value

    Layout.fillWidth: true
    Label {
        text: root.label
        font.pixelSize: AccountTheme.body
        color: AccountTheme.label
    }
    Item { Layout.fillWidth: true }
    Label {
        objectName: root.objectName + "Value"
        text: root.value
        font.pixelSize: AccountTheme.body
        color: AccountTheme.secondary
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        Layout.maximumWidth: 360
    }
}
