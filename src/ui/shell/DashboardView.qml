import QtQuick
import QtQuick.Controls

// The pairing page: the code to type on the headset, its status, the pairing actions, the
// main-display card and the connected headsets.
ScrollView {
    id: page
    objectName: "dashboardView"
    required property QtObject vm

    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    Column {
        width: page.availableWidth
        topPadding: 28
        bottomPadding: 28
        spacing: 38

        LogoImage { size: 150; anchors.horizontalCenter: parent.horizontalCenter }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Oribel"
            font { family: Theme.fontFamily; pixelSize: 34; weight: Font.ExtraBold }
            color: Theme.darkBrown
        }

        Row {
            objectName: "codeRow"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            Repeater {
                model: page.vm.codeCharacters
                Rectangle {
                    required property string modelData
                    required property int index
                    objectName: "codeBox_" + index
                    width: 86
                    height: 108
                    radius: 26
                    color: Qt.rgba(0, 0, 0, 0.06)
                    Text {
                        anchors.centerIn: parent
                        text: parent.modelData
                        font { family: Theme.fontFamily; pixelSize: 58; bold: true }
                        color: Theme.text
                    }
                }
            }
        }

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                Symbol { name: "vision.pro"; size: 22; color: Theme.text; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: "在 Vision Pro 上输入此配对码"
                    font { family: Theme.fontFamily; pixelSize: Theme.title3; bold: true }
                    color: Theme.text
                }
            }
            Text {
                objectName: "pairingStatus"
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.vm.status
                font { family: Theme.monoFamily; pixelSize: Theme.callout }
                color: Theme.secondaryText
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            ShellButton { objectName: "newCodeButton"; text: "生成新的配对码"; onClicked: page.vm.makeNewCode() }
            ShellButton { objectName: "rePairButton"; text: "重新配对"; onClicked: rePairAlert.open() }
            ShellButton { objectName: "diagnosticsButton"; text: "连接诊断"; onClicked: diagnostics.open() }
            ShellButton {
                objectName: "accessibilityButton"
                prominent: true
                text: page.vm.accessibilityButtonTitle
                onClicked: page.vm.requestAccessibility()
            }
            // Only while the user has stopped sharing in the desktop's top bar.
            ShellButton {
                objectName: "resumeSharingButton"
                visible: page.vm.sharingStopped
                prominent: true
                text: "恢复共享"
                onClicked: page.vm.resumeSharing()
            }
        }

        Rectangle {
            objectName: "displayCard"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(680, page.availableWidth - 80)
            height: cardColumn.implicitHeight + 32
            radius: 18
            color: Qt.rgba(0, 0, 0, 0.045)
            Column {
                id: cardColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
                spacing: 10
                Item {
                    width: parent.width
                    height: Math.max(cardTitle.implicitHeight, captureButtons.implicitHeight)
                    Row {
                        id: cardTitle
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Symbol { name: "display"; size: 18; color: Theme.text; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "主屏幕镜像"
                            font { family: Theme.fontFamily; pixelSize: Theme.headline; weight: Font.DemiBold }
                            color: Theme.text
                        }
                    }
                    Row {
                        id: captureButtons
                        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                        spacing: 8
                        ShellButton {
                            objectName: "screenCaptureButton"
                            text: page.vm.screenCaptureButtonTitle
                            onClicked: page.vm.requestScreenCapture()
                        }
                        ShellButton { objectName: "refreshDisplaysButton"; text: "刷新显示器"; onClicked: page.vm.refreshDisplays() }
                    }
                }
                Text {
                    text: page.vm.captureDisplayName
                    font { family: Theme.fontFamily; pixelSize: Theme.title3; weight: Font.Medium }
                    color: Theme.text
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: page.vm.captureStatus
                    font { family: Theme.fontFamily; pixelSize: Theme.footnote }
                    color: Theme.secondaryText
                }
            }
        }

        DeviceStatusView {
            anchors.horizontalCenter: parent.horizontalCenter
            devices: page.vm.connectedDevices
        }
    }

    ConnectionDiagnosticsSheet { id: diagnostics; vm: page.vm }

    Sheet {
        id: rePairAlert
        objectName: "rePairAlert"
        sheetWidth: 460
        sheetHeight: alertColumn.implicitHeight + 48
        Column {
            id: alertColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
            spacing: 14
            Text {
                width: parent.width
                text: "重新进行安全配对？"
                horizontalAlignment: Text.AlignHCenter
                font { family: Theme.fontFamily; pixelSize: Theme.title3; bold: true }
                color: Theme.text
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                lineHeight: 1.2
                text: "这会清除这台电脑记住的 Vision Pro 安全身份，并生成新的六码配对码，不会影响系统授权。接着请在 Vision Pro 连接页点“重新配对此 Vision Pro”，再输入此处的新配对码。"
                font { family: Theme.fontFamily; pixelSize: Theme.callout }
                color: Theme.secondaryText
            }
            Row {
                anchors.right: parent.right
                spacing: 10
                ShellButton { objectName: "rePairCancel"; text: "取消"; onClicked: rePairAlert.close() }
                ShellButton {
                    objectName: "rePairConfirm"
                    text: "重新配对"
                    destructive: true
                    onClicked: { rePairAlert.close(); page.vm.rePair() }
                }
            }
        }
    }
}
