import QtQuick
import QtQuick.Controls

// The applications found on the desktop, searched by name, each added with one click.
Sheet {
    id: sheet
    objectName: "librarySheet"
    required property QtObject vm
    sheetWidth: 760
    sheetHeight: 720

    Item {
        anchors { fill: parent; margins: 34 }

        Item {
            id: header
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 58
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                LogoImage { size: 58 }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "添加应用到Oribel"
                    font { family: Theme.fontFamily; pixelSize: 28; bold: true }
                    color: Theme.text
                }
            }
            SheetCloseButton {
                objectName: "closeLibraryButton"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                sheet: sheet
            }
        }

        Item {
            id: searchRow
            anchors { left: parent.left; right: parent.right; top: header.bottom; topMargin: 22 }
            height: search.implicitHeight
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Text {
                    text: "App Library"
                    font { family: Theme.fontFamily; pixelSize: Theme.title2; bold: true }
                    color: Theme.text
                }
                Symbol { name: "chevron.down"; size: 14; color: Theme.text; anchors.verticalCenter: parent.verticalCenter }
            }
            ShellTextField {
                id: search
                objectName: "librarySearch"
                anchors.right: parent.right
                width: 260
                placeholderText: "Search"
                text: sheet.vm.searchText
                onTextEdited: sheet.vm.searchText = text
            }
        }

        ListView {
            id: list
            objectName: "libraryList"
            anchors { left: parent.left; right: parent.right; top: searchRow.bottom; bottom: parent.bottom; topMargin: 22 }
            clip: true
            spacing: 12
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { }
            model: sheet.vm.libraryApps
            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                objectName: "libraryRow_" + index
                width: list.width - 14
                height: Math.max(42, names.implicitHeight) + 28
                radius: 14
                color: Theme.cream

                AppIconView {
                    id: rowIcon
                    anchors { left: parent.left; leftMargin: 14; verticalCenter: parent.verticalCenter }
                    app: row.modelData
                    size: 42
                }
                Column {
                    id: names
                    anchors { left: rowIcon.right; leftMargin: 16; right: state.left; rightMargin: 16; verticalCenter: parent.verticalCenter }
                    Text {
                        width: parent.width
                        text: row.modelData.name
                        wrapMode: Text.Wrap
                        font { family: Theme.fontFamily; pixelSize: Theme.headline; weight: Font.DemiBold }
                        color: Theme.text
                    }
                    Text {
                        width: parent.width
                        text: row.modelData.subtitle
                        elide: Text.ElideRight
                        font { family: Theme.fontFamily; pixelSize: Theme.caption }
                        color: Theme.secondaryText
                    }
                }
                Item {
                    id: state
                    anchors { right: parent.right; rightMargin: 14; verticalCenter: parent.verticalCenter }
                    width: row.modelData.isManaged ? added.implicitWidth : addButton.implicitWidth
                    height: addButton.implicitHeight
                    Row {
                        id: added
                        objectName: "addedLabel"
                        visible: row.modelData.isManaged
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 5
                        Symbol { name: "checkmark.circle.fill"; size: 15; color: Theme.secondaryText; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "已添加"
                            font { family: Theme.fontFamily; pixelSize: Theme.body }
                            color: Theme.secondaryText
                        }
                    }
                    ShellButton {
                        id: addButton
                        objectName: "addLibraryAppButton"
                        visible: !row.modelData.isManaged
                        text: "Add"
                        prominent: true
                        // The search field keeps the keyboard focus.
                        focusPolicy: Qt.NoFocus
                        onClicked: sheet.vm.addFromLibrary(row.modelData.path)
                    }
                }
            }
        }
    }
}
