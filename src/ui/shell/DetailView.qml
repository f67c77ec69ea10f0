import QtQuick

// The page of the selected section under a toolbar with the section's title and the help link.
// A new page is made at every change of section, so a page's own state starts over.
Item {
    id: detail
    objectName: "detailView"
    required property QtObject shell
    property url accountPageSource
    // The initial properties of the account page, such as the session store it works on.
    property var accountPageProperties: ({})

    Rectangle {
        id: toolbar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 52
        color: Theme.windowBackground
        Text {
            objectName: "detailTitle"
            anchors { left: parent.left; leftMargin: 24; verticalCenter: parent.verticalCenter }
            text: detail.shell.detailTitle
            font { family: Theme.fontFamily; pixelSize: 17; weight: Font.DemiBold }
            color: Theme.text
        }
        ShellButton {
            objectName: "helpButton"
            anchors { right: parent.right; rightMargin: 18; verticalCenter: parent.verticalCenter }
            text: "帮助与支持"
            onClicked: detail.shell.openSupportMail()
        }
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: Theme.divider }
    }

    // Says why a web or mail link did not open, since nothing else on screen would.
    Text {
        id: linkNotice
        objectName: "linkNotice"
        anchors { left: parent.left; right: parent.right; top: toolbar.bottom; leftMargin: 24; rightMargin: 24 }
        visible: text.length > 0
        height: visible ? implicitHeight + 12 : 0
        verticalAlignment: Text.AlignVCenter
        text: detail.shell.linkNotice
        wrapMode: Text.Wrap
        font { family: Theme.fontFamily; pixelSize: Theme.callout }
        color: Theme.secondaryText
    }

    Loader {
        id: page
        objectName: "page"
        anchors { left: parent.left; right: parent.right; top: linkNotice.bottom; bottom: parent.bottom }
        sourceComponent: [dashboardPage, appsPage, stickersPage, accountPage, aboutPage][detail.shell.selectedSection]
    }

    Component { id: dashboardPage; DashboardView { vm: detail.shell.dashboard } }
    Component { id: appsPage; AppsView { vm: detail.shell.applications; emojiBar: detail.shell.emojiBar } }
    Component { id: stickersPage; StickersView { vm: detail.shell.stickers; emojiBar: detail.shell.emojiBar } }
    Component {
        id: accountPage
        Loader {
            objectName: "accountPage"
            Component.onCompleted: setSource(detail.accountPageSource, detail.accountPageProperties)
        }
    }
    Component { id: aboutPage; AboutView { shell: detail.shell } }
}
