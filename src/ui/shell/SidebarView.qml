import QtQuick
import QtQuick.Controls

// The product header, the five sections and the account footer.
Rectangle {
    id: sidebar
    objectName: "sidebar"
    required property QtObject shell
    property url avatarViewSource

    color: Theme.sidebarBackground

    Column {
        anchors.fill: parent

        Item {
            objectName: "sidebarHeader"
            width: parent.width
            height: 76
            Row {
                anchors { left: parent.left; leftMargin: 18; verticalCenter: parent.verticalCenter }
                spacing: 10
                LogoImage { size: 42; anchors.verticalCenter: parent.verticalCenter }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text {
                        text: "Oribel"
                        font { family: Theme.fontFamily; pixelSize: 18; bold: true }
                        color: Theme.text
                    }
                    Text {
                        text: "桌面协同键盘"
                        font { family: Theme.fontFamily; pixelSize: Theme.caption }
                        color: Theme.secondaryText
                    }
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.divider }

        ListView {
            id: sectionList
            objectName: "sectionList"
            width: parent.width
            height: Math.max(0, sidebar.height - 76 - 64 - 2)
            clip: true
            topMargin: 10
            model: sidebar.shell.sections
            interactive: contentHeight > height
            delegate: ItemDelegate {
                id: row
                required property int index
                required property var modelData
                objectName: "section_" + index
                readonly property bool selected: sidebar.shell.selectedSection === index
                width: ListView.view.width
                height: 38
                leftPadding: 20
                hoverEnabled: true
                onClicked: sidebar.shell.selectedSection = index
                background: Rectangle {
                    anchors { fill: parent; leftMargin: 10; rightMargin: 10; topMargin: 2; bottomMargin: 2 }
                    radius: 8
                    color: row.selected ? Theme.selection : row.down ? "#ebe4dd" : row.hovered ? "#eee8e2" : "transparent"
                }
                contentItem: Row {
                    spacing: 10
                    Symbol {
                        name: row.modelData.symbol
                        size: 18
                        color: row.selected ? Theme.accent : Theme.brown
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: row.modelData.title
                        font { family: Theme.fontFamily; pixelSize: 15; weight: Font.Medium }
                        color: Theme.text
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.divider }

        AbstractButton {
            id: footer
            objectName: "accountFooter"
            width: parent.width
            height: 64
            hoverEnabled: true
            onClicked: sidebar.shell.showAccount()
            background: Rectangle { color: footer.down ? "#e7e0d9" : footer.hovered ? "#ece6e0" : "transparent" }
            contentItem: Item {
                Loader {
                    id: avatar
                    x: 12
                    width: 34
                    height: 34
                    anchors.verticalCenter: parent.verticalCenter
                    Component.onCompleted: setSource(sidebar.avatarViewSource,
                                                     { url: Qt.binding(() => sidebar.shell.avatarUrl),
                                                       name: Qt.binding(() => sidebar.shell.avatarName) })
                }
                // Without the account views linked, the avatar's letter disc stands in.
                Rectangle {
                    visible: avatar.status !== Loader.Ready
                    anchors.fill: avatar
                    radius: width / 2
                    color: Qt.rgba(0.78, 0.41, 0.16, 0.16)
                    border.color: Theme.divider
                    Text {
                        anchors.centerIn: parent
                        text: (sidebar.shell.avatarName.trim() || "T").charAt(0).toUpperCase()
                        font { family: Theme.fontFamily; pixelSize: 16; bold: true }
                        color: Theme.accent
                    }
                }
                Column {
                    anchors { left: avatar.right; leftMargin: 10; right: chevron.left; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    spacing: 2
                    Text {
                        objectName: "accountName"
                        width: parent.width
                        text: sidebar.shell.accountName
                        elide: Text.ElideRight
                        font { family: Theme.fontFamily; pixelSize: Theme.callout; weight: Font.DemiBold }
                        color: Theme.text
                    }
                    Text {
                        objectName: "accountSubtitle"
                        width: parent.width
                        text: sidebar.shell.accountSubtitle
                        elide: Text.ElideRight
                        font { family: Theme.fontFamily; pixelSize: Theme.caption }
                        color: Theme.secondaryText
                    }
                }
                Symbol {
                    id: chevron
                    anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                    name: "chevron.right"
                    size: 11
                    color: Theme.tertiaryText
                }
            }
        }
    }
}
