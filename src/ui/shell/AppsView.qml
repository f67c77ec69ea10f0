import QtQuick
import QtQuick.Controls

// The applications offered to the headset: the emoji bar preview, the card of tiles, and the
// ways to add applications beside the Accessibility state.
Item {
    id: page
    objectName: "appsView"
    required property QtObject vm
    required property QtObject emojiBar

    // The library's search lives as long as this page.
    Component.onCompleted: vm.searchText = ""

    Column {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top }
        spacing: 24
        EmojiPreviewBar { vm: page.emojiBar; anchors.horizontalCenter: parent.horizontalCenter }
        AppGridPanel {
            anchors.horizontalCenter: parent.horizontalCenter
            vm: page.vm
            onAddRequested: library.open()
        }
    }

    Row {
        id: actions
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: 36; rightMargin: 36; bottomMargin: 28 }
        spacing: 8
        ShellButton { id: fromDesktop; objectName: "addFromDesktopButton"; text: "从桌面添加应用"; symbol: "plus.app"; onClicked: page.vm.pickApplication() }
        ShellButton { id: libraryButton; objectName: "libraryButton"; text: "应用库"; symbol: "square.grid.2x2"; onClicked: library.open() }
        Item { width: actions.width - fromDesktop.width - libraryButton.width - hint.width - grant.width - 4 * actions.spacing; height: 1 }
        Text {
            id: hint
            objectName: "accessibilityHint"
            anchors.verticalCenter: parent.verticalCenter
            text: page.vm.accessibilityHint
            font { family: Theme.fontFamily; pixelSize: Theme.body }
            color: Theme.secondaryText
        }
        ShellButton { id: grant; objectName: "grantAccessibilityButton"; text: "授权"; prominent: true; onClicked: page.vm.requestAccessibility() }
    }

    AppLibrarySheet { id: library; vm: page.vm }
}
