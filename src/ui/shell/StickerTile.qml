import QtQuick
import QtQuick.Controls

// One sticker: its picture (or the photo symbol when the file does not decode), its name and,
// for GIF files, a badge. A secondary click offers "删除".
HoverGlass {
    id: tile
    property var sticker
    signal deleteRequested()
    cornerRadius: 18

    SoftShadow {
        anchors.fill: plate
        cornerRadius: 18
        blur: 10
        offsetY: 5
        color: Qt.rgba(0, 0, 0, 0.06)
    }
    Rectangle {
        id: plate
        anchors.fill: parent
        radius: 18
        color: "white"
    }
    Column {
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 16 }
        spacing: 10
        Item {
            width: parent.width
            height: 86
            Image {
                id: picture
                anchors.fill: parent
                source: tile.sticker ? tile.sticker.source : ""
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                smooth: true
            }
            Symbol {
                objectName: "stickerFallback"
                anchors.centerIn: parent
                visible: picture.status !== Image.Ready
                name: "photo"
                size: 42
                color: Theme.secondaryText
            }
        }
        Text {
            objectName: "stickerName"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: tile.sticker ? tile.sticker.name : ""
            elide: Text.ElideRight
            maximumLineCount: 1
            font { family: Theme.fontFamily; pixelSize: Theme.headline; weight: Font.DemiBold }
            color: Theme.text
        }
        Rectangle {
            objectName: "gifBadge"
            visible: tile.sticker ? tile.sticker.isGif : false
            anchors.horizontalCenter: parent.horizontalCenter
            width: badgeText.implicitWidth + 20
            height: badgeText.implicitHeight + 8
            radius: height / 2
            color: Qt.rgba(0.0, 0.48, 1.0, 0.12)
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: "GIF"
                font { family: Theme.fontFamily; pixelSize: Theme.caption; bold: true }
                color: "#1f6fd6"
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        containmentMask: tile.roundedShape
        acceptedButtons: Qt.RightButton
        onClicked: menu.popup()
    }
    Menu {
        id: menu
        MenuItem {
            objectName: "deleteStickerItem"
            text: "删除"
            font.family: Theme.fontFamily
            palette.windowText: "#d93a30"
            onTriggered: tile.deleteRequested()
        }
    }
}
