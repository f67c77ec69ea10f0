import QtQuick

// The names of the headsets that connected under the current code.
Column {
    id: devicesView
    objectName: "deviceStatus"
    property var devices: []
    topPadding: 8
    spacing: 8

    Text {
        objectName: "devicesHeading"
        anchors.horizontalCenter: parent.horizontalCenter
        text: devicesView.devices.length > 0 ? "已连接设备" : "暂无已连接设备"
        font { family: Theme.fontFamily; pixelSize: Theme.headline; weight: Font.DemiBold }
        color: Theme.text
    }
    Repeater {
        model: devicesView.devices
        Row {
            required property string modelData
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            Symbol { name: "checkmark.circle.fill"; size: 15; color: Theme.green; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "deviceName"
                text: modelData
                font { family: Theme.fontFamily; pixelSize: Theme.body }
                color: Theme.green
            }
        }
    }
}
