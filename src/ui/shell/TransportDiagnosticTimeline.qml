import QtQuick

// The newest diagnostic entries, one line each: level dot, time, message.
Column {
    id: timeline
    objectName: "diagnosticTimeline"
    property var events: []
    spacing: 8

    Text {
        objectName: "timelineWaiting"
        visible: timeline.events.length === 0
        text: "等待网络事件…"
        font { family: Theme.fontFamily; pixelSize: Theme.body }
        color: Theme.secondaryText
    }
    Repeater {
        objectName: "timelineRows"
        model: timeline.events
        Row {
            required property var modelData
            width: timeline.width
            spacing: 8
            Item {
                width: 8
                height: message.font.pixelSize * 1.4
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: modelData.color
                }
            }
            Text {
                width: 78
                text: modelData.time
                font { family: Theme.monoFamily; pixelSize: Theme.caption }
                color: Theme.secondaryText
                lineHeight: 1.0
                topPadding: 1
            }
            Text {
                id: message
                width: parent.width - 8 - 78 - 16
                text: modelData.message
                wrapMode: Text.Wrap
                font { family: Theme.monoFamily; pixelSize: Theme.caption }
                color: Theme.text
                topPadding: 1
            }
        }
    }
}
