import QtQuick
import QtQuick.Controls

// Every slide of the emoji bar as a row of eight slots; each item has a menu to move it left or
// right or delete it, and each slide an add field. All add fields share one text.
Sheet {
    id: sheet
    objectName: "emojiEditorSheet"
    required property QtObject vm
    property string newEmoji: ""
    sheetWidth: 980
    sheetHeight: 760

    onAboutToShow: newEmoji = ""

    Item {
        anchors { fill: parent; margins: 36 }

        Item {
            id: header
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: Math.max(heading.implicitHeight, done.implicitHeight)
            Text {
                id: heading
                anchors.verticalCenter: parent.verticalCenter
                text: "Customize your Emoji Bar"
                font { family: Theme.fontFamily; pixelSize: 36; bold: true }
                color: Theme.text
            }
            ShellButton {
                id: done
                objectName: "emojiDoneButton"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                text: "Done"
                prominent: true
                onClicked: sheet.close()
            }
        }
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: sheet.opened
            onActivated: sheet.close()
        }

        ListView {
            id: slides
            objectName: "emojiSlides"
            anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; topMargin: 18 }
            clip: true
            spacing: 26
            topMargin: 16
            bottomMargin: 16
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { }
            model: sheet.vm.slides
            delegate: Column {
                id: block
                required property var modelData
                required property int index
                objectName: "slideBlock_" + index
                width: slides.width
                spacing: 12

                Item {
                    width: parent.width
                    height: Math.max(slideTitle.implicitHeight, field.implicitHeight)
                    Text {
                        id: slideTitle
                        anchors.verticalCenter: parent.verticalCenter
                        text: block.modelData.title
                        textFormat: Text.PlainText
                        font { family: Theme.fontFamily; pixelSize: Theme.title3; bold: true }
                        color: Theme.slideTitle
                    }
                    Row {
                        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                        spacing: 8
                        ShellTextField {
                            id: field
                            objectName: "emojiField_" + block.index
                            width: 130
                            placeholderText: "添加 emoji"
                            text: sheet.newEmoji
                            onTextEdited: sheet.newEmoji = text
                        }
                        ShellButton {
                            objectName: "emojiAdd_" + block.index
                            text: "Add"
                            // The field keeps the keyboard focus, to type the next emoji.
                            focusPolicy: Qt.NoFocus
                            onClicked: {
                                const emoji = sheet.newEmoji
                                sheet.newEmoji = ""
                                sheet.vm.add(block.modelData.id, emoji)
                            }
                        }
                    }
                }

                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: slots.implicitWidth + 24
                    height: 90
                    radius: height / 2
                    color: Theme.creamStrip
                    Row {
                        id: slots
                        objectName: "slotRow_" + block.index
                        anchors.centerIn: parent
                        spacing: 16
                        Repeater {
                            model: block.modelData.items
                            AbstractButton {
                                id: item
                                required property string modelData
                                required property int index
                                objectName: "emojiItem_" + index
                                width: 66
                                height: 66
                                hoverEnabled: true
                                onClicked: menu.popup(0, height + 4)
                                background: Item {
                                    SoftShadow {
                                        anchors.fill: disc
                                        cornerRadius: 33
                                        blur: 8
                                        offsetY: 5
                                        color: Qt.rgba(0, 0, 0, 0.12)
                                    }
                                    Rectangle {
                                        id: disc
                                        anchors.fill: parent
                                        radius: 33
                                        color: item.down ? "#f1ebe5" : "white"
                                        border.width: item.hovered ? 2 : 0
                                        border.color: Qt.rgba(0.78, 0.41, 0.16, 0.35)
                                    }
                                }
                                contentItem: Text {
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    text: item.modelData
                                    font { family: Theme.emojiFamily; pixelSize: 34 }
                                }
                                Menu {
                                    id: menu
                                    MenuItem { objectName: "moveLeftItem"; text: "左移"; font.family: Theme.fontFamily; onTriggered: sheet.vm.move(block.modelData.id, item.modelData, -1) }
                                    MenuItem { objectName: "moveRightItem"; text: "右移"; font.family: Theme.fontFamily; onTriggered: sheet.vm.move(block.modelData.id, item.modelData, 1) }
                                    MenuItem { objectName: "deleteEmojiItem"; text: "删除"; font.family: Theme.fontFamily; palette.windowText: "#d93a30"; onTriggered: sheet.vm.remove(block.modelData.id, item.modelData) }
                                }
                            }
                        }
                        Repeater {
                            model: block.modelData.placeholders
                            Rectangle {
                                objectName: "placeholder"
                                width: 66
                                height: 66
                                radius: 33
                                color: Theme.placeholder
                            }
                        }
                    }
                }
            }
        }
    }
}
