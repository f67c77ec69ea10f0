import QtQuick

// The signed-in window: the sidebar beside the page of the selected section.
Rectangle {
    id: root
    objectName: "mainSplitView"
    required property QtObject shell
    // The account views live in their own module, which this one does not link: the window that
    // links both names them here. Without them the page stays empty and the avatar's letter disc
    // stands in.
    property url accountPageSource
    property var accountPageProperties: ({})
    property url avatarViewSource

    color: Theme.windowBackground

    SidebarView {
        id: sidebar
        shell: root.shell
        avatarViewSource: root.avatarViewSource
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        width: Math.max(210, Math.min(250, root.width * 0.22))
    }
    Rectangle {
        anchors { left: sidebar.right; top: parent.top; bottom: parent.bottom }
        width: 1
        color: Theme.divider
    }
    DetailView {
        shell: root.shell
        accountPageSource: root.accountPageSource
        accountPageProperties: root.accountPageProperties
        anchors { left: sidebar.right; leftMargin: 1; right: parent.right; top: parent.top; bottom: parent.bottom }
    }
}
