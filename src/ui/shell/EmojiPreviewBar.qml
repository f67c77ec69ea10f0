import QtQuick

// The emoji of the first slide in a cream capsule; read-only.
Item {
    id: bar
    objectName: "emojiPreviewBar"
    required property QtObject vm
    width: capsule.width
    height: capsule.height + 34

    Rectangle {
        id: capsule
        objectName: "emojiPreviewCapsule"
        y: 34
        width: strip.implicitWidth + 40
        height: Math.max(strip.implicitHeight, 0) + 28
        radius: height / 2
        color: Theme.creamStrip
        Row {
            id: strip
            anchors.centerIn: parent
            spacing: 14
            Repeater {
                model: bar.vm.previewItems
                HoverGlass {
                    required property string modelData
                    cornerRadius: 27
                    width: 54
                    height: 54
                    SoftShadow {
                        anchors.fill: disc
                        cornerRadius: 27
                        blur: 7
                        offsetY: 5
                        color: Qt.rgba(0, 0, 0, 0.14)
                    }
                    Rectangle {
                        id: disc
                        anchors.fill: parent
                        radius: 27
                        color: "white"
                    }
                    Text {
                        anchors.centerIn: parent
                        text: modelData
                        font { family: Theme.emojiFamily; pixelSize: 28 }
                    }
                }
            }
        }
    }
}
