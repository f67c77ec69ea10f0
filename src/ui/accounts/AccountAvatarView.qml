import QtQuick
import QtQuick.Controls.Basic
import Qt5Compat.GraphicalEffects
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
        id: disc
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(0, 0.478, 1, 0.16)
        visible: !root.showsImage

        Label {
            objectName: "avatarInitial"
            anchors.centerIn: parent
            text: AccountText.avatarInitial(root.name)
            color: AccountTheme.accent
            font.bold: true
            font.pixelSize: Math.max(10, root.height * 0.42)
        }
    }

    Image {
        id: picture
        anchors.fill: parent
        source: AccountText.isLoadableAvatarAddress(root.url) ? root.url : ""
        fillMode: Image.PreserveAspectCrop
        sourceSize: Qt.size(width * 2, height * 2)
        asynchronous: true
        cache: true
        smooth: true
        visible: false
    }

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: width / 2
        visible: false
    }

    OpacityMask {
        objectName: "avatarImage"
        anchors.fill: parent
        source: picture
        maskSource: mask
        visible: root.showsImage
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: AccountTheme.separator
    }
}
