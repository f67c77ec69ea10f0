import QtQuick
import QtQuick.Controls

// The card "已授权应用": a tile per managed application, and the add tile last.
Item {
    id: panel
    objectName: "appGridPanel"
    required property QtObject vm
    signal addRequested()

    width: 620 + 72
    height: 370 + 36

    Rectangle {
        anchors.centerIn: parent
        width: 620
        height: 370
        radius: 44
        color: Theme.card

        Item {
            id: header
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 34 }
            height: title.implicitHeight
            Text {
                id: title
                text: "已授权应用"
                font { family: Theme.fontFamily; pixelSize: Theme.title3; bold: true }
                color: Theme.text
            }
            Text {
                objectName: "appCount"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                text: panel.vm.countText
                font { family: Theme.fontFamily; pixelSize: Theme.caption }
                color: Theme.secondaryText
            }
        }

        GridView {
            id: grid
            objectName: "appGrid"
            anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom
                      leftMargin: 34; rightMargin: 26; topMargin: 14; bottomMargin: 24 }
            clip: true
            // Room inside the clip for a hovered tile to grow.
            topMargin: 6
            cellWidth: 116 + 22
            cellHeight: 128 + 28
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: grid.contentHeight > grid.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
            // The add tile follows the applications.
            model: panel.vm.managedApps.length + 1
            delegate: Loader {
                id: cell
                required property int index
                readonly property bool isAddTile: index === panel.vm.managedApps.length
                readonly property var app: isAddTile ? null : panel.vm.managedApps[index]
                width: grid.cellWidth
                height: grid.cellHeight
                sourceComponent: isAddTile ? addTileComponent : appTileComponent

                Component {
                id: appTileComponent
                HoverGlass {
                    objectName: "appTile_" + cell.index
                    cornerRadius: 26
                    width: 116
                    height: 128
                    Column {
                        anchors.centerIn: parent
                        spacing: 10
                        AppIconView {
                            id: tileIcon
                            anchors.horizontalCenter: parent.horizontalCenter
                            app: cell.app
                            size: 78
                            MouseArea {
                                objectName: "appIconArea"
                                anchors.fill: parent
                                acceptedButtons: Qt.RightButton
                                onClicked: menu.popup()
                            }
                            Menu {
                                id: menu
                                MenuItem {
                                    objectName: "removeAppItem"
                                    text: "移除"
                                    font.family: Theme.fontFamily
                                    onTriggered: panel.vm.remove(cell.app.id)
                                }
                            }
                        }
                        Text {
                            width: 108
                            horizontalAlignment: Text.AlignHCenter
                            text: cell.app ? cell.app.name : ""
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font { family: Theme.fontFamily; pixelSize: Theme.headline; weight: Font.DemiBold }
                            color: Theme.text
                        }
                    }
                }

                }

                Component {
                id: addTileComponent
                Item {
                HoverGlass {
                    id: addGlass
                    cornerRadius: 24
                    width: 96
                    height: 96
                    x: (116 - 96) / 2
                    y: (128 - 96) / 2
                    AbstractButton {
                        id: addTile
                        objectName: "addAppTile"
                        anchors.fill: parent
                        containmentMask: addGlass.roundedShape
                        onClicked: panel.addRequested()
                        background: Item {
                            SoftShadow {
                                anchors.fill: parent
                                cornerRadius: 24
                                blur: 10
                                offsetY: 6
                                color: Qt.rgba(0.45, 0.27, 0.12, 0.14)
                            }
                            Rectangle {
                                anchors.fill: parent
                                radius: 24
                                color: addTile.down ? Qt.rgba(1, 1, 1, 0.9) : Qt.rgba(1, 1, 1, 0.72)
                            }
                        }
                        contentItem: Column {
                            spacing: 8
                            topPadding: (96 - 30 - 8 - 16) / 2
                            Symbol { name: "plus.circle.fill"; size: 30; color: Theme.accent; anchors.horizontalCenter: parent.horizontalCenter }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: "Add"
                                font { family: Theme.fontFamily; pixelSize: Theme.caption; bold: true }
                                color: Theme.text
                            }
                        }
                    }
                }
                }
                }
            }
        }
    }
}
