import QtQuick
import QtQuick.Controls.Basic
import Quorvel.Accounts

// The circular account picture. It fills the square frame its caller gives it: the image from
// `url` once it has arrived, otherwise (no address, loading, failed) the initial of `name` on a
// tinted disc. Only http and https addresses are fetched.
Item {
    id: root
    property url url
    property var name: undefined

    readonly property bool showsImage: picture.status === Image.Ready

    implicitWidth: 72
    implicitHeight: 72

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(0, 0.478, 1, 0.16)
        visible: !root.showsImage

        Label {
            objectName: "avatarInitial"
            anchors.centerIn: parent
            text: AccountText.avatarInitial(root.name)
            textFormat: Text.PlainText
            color: AccountTheme.accent
            font.bold: true
            font.pixelSize: Math.max(10, root.height * 0.42)
        }
    }

    // Loads the picture; the canvas draws it cut to the circle, which needs no shader support.
    Image {
        id: picture
        source: AccountText.isLoadableAvatarAddress(root.url) ? root.url : ""
        sourceSize: Qt.size(Math.ceil(root.width * 2), Math.ceil(root.height * 2))
        asynchronous: true
        visible: false
        onStatusChanged: circle.requestPaint()
    }

    Canvas {
        id: circle
        objectName: "avatarImage"
        anchors.fill: parent
        visible: root.showsImage
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const context = getContext("2d")
            context.reset()
            if (!root.showsImage)
                return
            context.beginPath()
            context.arc(width / 2, height / 2, Math.min(width, height) / 2, 0, 2 * Math.PI)
            context.closePath()
            context.clip()
            // Aspect fill: the shorter side fills the frame, the longer one is cut equally.
            const scale = Math.max(width / picture.implicitWidth, height / picture.implicitHeight)
            const drawnWidth = picture.implicitWidth * scale
            const drawnHeight = picture.implicitHeight * scale
            context.drawImage(picture, (width - drawnWidth) / 2, (height - drawnHeight) / 2, drawnWidth, drawnHeight)
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: AccountTheme.separator
    }
}
