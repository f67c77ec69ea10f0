import QtQuick
import QtQuick.Controls

// The emoji bar preview, the editor button, and the sticker grid with the upload tile last.
Item {
    id: page
    objectName: "stickersView"
    required property QtObject vm
    required property QtObject emojiBar

    readonly property int minimumColumnWidth: 128
    readonly property int columnSpacing: 18
    // The grid keeps a margin inside its clip so that a hovered tile can grow.
    readonly property int columnCount: columnsFor(grid.width - 2 * grid.hoverRoom)
    // As many columns of at least 128 as fit, sharing the width equally.
    function columnsFor(width) {
        return Math.max(1, Math.floor((width + columnSpacing) / (minimumColumnWidth + columnSpacing)))
    }
    readonly property real columnWidth: (grid.width - 2 * grid.hoverRoom - columnSpacing * (columnCount - 1)) / columnCount
    readonly property bool anyBadge: vm.stickers.some(sticker => sticker.isGif)

    Column {
        id: top
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 36; rightMargin: 36; topMargin: 36 }
        spacing: 22
        EmojiPreviewBar { vm: page.emojiBar; opacity: 0.85; anchors.horizontalCenter: parent.horizontalCenter }
        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, buttons.implicitHeight)
            Text {
                id: title
                anchors.verticalCenter: parent.verticalCenter
                text: "表情包管理"
                font { family: Theme.fontFamily; pixelSize: Theme.title; bold: true }
                color: Theme.text
            }
            Row {
                id: buttons
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                spacing: 8
                ShellButton { objectName: "editEmojiButton"; text: "编辑表情条"; symbol: "slider.horizontal.3"; onClicked: editor.open() }
                ShellButton { objectName: "uploadStickerButton"; text: "上传 GIF / 图片"; symbol: "square.and.arrow.up"; prominent: true; onClicked: page.vm.pickStickerFile() }
            }
        }
    }

    GridView {
        id: grid
        objectName: "stickerGrid"
        anchors { left: parent.left; right: parent.right; top: top.bottom; bottom: parent.bottom
                  leftMargin: 36 - hoverRoom; rightMargin: 36 - hoverRoom; topMargin: 22 + 4 - hoverRoom; bottomMargin: 24 }
        readonly property real hoverRoom: 10
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { }
        cellWidth: page.columnWidth + page.columnSpacing
        cellHeight: (page.anyBadge ? 182 : 160) + 18
        // The tiles span the column; the last column's spacing falls outside the view.
        leftMargin: hoverRoom
        topMargin: hoverRoom
        rightMargin: hoverRoom - page.columnSpacing
        model: page.vm.stickers.length + 1
        delegate: Loader {
            id: cell
            required property int index
            readonly property bool isUploadTile: index === page.vm.stickers.length
            width: grid.cellWidth
            height: grid.cellHeight
            sourceComponent: isUploadTile ? uploadTileComponent : stickerTileComponent

            Component {
            id: stickerTileComponent
            Item {
            StickerTile {
                objectName: "stickerTile_" + cell.index
                width: page.columnWidth
                height: grid.cellHeight - 18
                sticker: page.vm.stickers[cell.index]
                onDeleteRequested: page.vm.remove(sticker.id)
            }
            }
            }

            Component {
            id: uploadTileComponent
            Item {
            HoverGlass {
                id: uploadGlass
                cornerRadius: 18
                width: page.columnWidth
                height: 150
                y: (grid.cellHeight - 18 - 150) / 2
                AbstractButton {
                    id: upload
                    objectName: "stickerUploadTile"
                    anchors.fill: parent
                    containmentMask: uploadGlass.roundedShape
                    onClicked: page.vm.pickStickerFile()
                    background: Rectangle { radius: 18; color: upload.down ? "#f5ebe1" : Theme.cream }
                    contentItem: Column {
                        spacing: 12
                        topPadding: (150 - childrenRect.height) / 2
                        Symbol { name: "plus.circle.fill"; size: 36; color: Theme.accent; anchors.horizontalCenter: parent.horizontalCenter }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "上传表情包"
                            font { family: Theme.fontFamily; pixelSize: Theme.headline; weight: Font.DemiBold }
                            color: Theme.text
                        }
                        Text {
                            width: page.columnWidth - 16
                            x: 8
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: "支持 GIF、PNG、JPG、WebP"
                            font { family: Theme.fontFamily; pixelSize: Theme.caption }
                            color: Theme.secondaryText
                        }
                    }
                }
            }
            }
            }
        }
    }

    EmojiEditorSheet { id: editor; vm: page.emojiBar }
}
