import QtQuick

// An application's icon in a square of `size`: the desktop's icon while its entry is on disk,
// else the record's symbol in white on a blue-to-cyan tile.
Item {
    id: iconView
    property var app
    property real size: 78
    readonly property bool showsIcon: icon.status === Image.Ready

    width: size
    height: size

    SoftShadow {
        anchors.fill: plate
        cornerRadius: 18
        blur: 6
        offsetY: 4
        color: Qt.rgba(0, 0, 0, 0.13)
    }
    Rectangle {
        id: plate
        anchors.fill: parent
        radius: 18
        color: "white"
    }
    Image {
        id: icon
        objectName: "appIcon"
        anchors.fill: parent
        anchors.margins: iconView.size * 0.08
        source: iconView.app ? iconView.app.iconSource : ""
        sourceSize: Qt.size(iconView.size * 2, iconView.size * 2)
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        smooth: true
    }
    Item {
        objectName: "iconFallback"
        anchors.fill: parent
        visible: !iconView.showsIcon
        // Blue at the top-leading corner to cyan at the bottom-trailing one.
        Canvas {
            anchors.fill: parent
            onPaint: {
                const context = getContext("2d")
                const gradient = context.createLinearGradient(0, 0, width, height)
                gradient.addColorStop(0, "#2f7cf6")
                gradient.addColorStop(1, "#3cc8e8")
                context.reset()
                context.fillStyle = gradient
                context.roundedRect(0, 0, width, height, 18, 18)
                context.fill()
            }
        }
        Symbol {
            anchors.centerIn: parent
            name: iconView.app ? iconView.app.symbol : ""
            size: iconView.size * 0.48
            color: "white"
        }
    }
}
