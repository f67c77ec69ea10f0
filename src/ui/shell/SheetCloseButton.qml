import QtQuick

// The close button in a sheet's top right corner: the "xmark" symbol, and Escape does the same.
ShellButton {
    required property var sheet
    symbol: "xmark"
    symbolSize: 13
    onClicked: sheet.close()
}
