import QtQuick
import QtQuick.Controls

// The connection report with the live timeline, and the copy and restart actions.
Sheet {
    id: sheet
    objectName: "diagnosticsSheet"
    required property QtObject vm
    sheetWidth: 680
    sheetHeight: 680

    Column {
        anchors { fill: parent; margins: 28 }
        spacing: 18

        Item {
            width: parent.width
            height: Math.max(heading.implicitHeight, close.implicitHeight)
            Text {
                id: heading
                anchors.verticalCenter: parent.verticalCenter
                text: "连接诊断"
                font { family: Theme.fontFamily; pixelSize: Theme.title2; bold: true }
                color: Theme.text
            }
            SheetCloseButton {
                id: close
                objectName: "closeDiagnosticsButton"
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                sheet: sheet
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: "将以下信息复制给技术支持，可快速确认局域网服务（DNS-SD）监听器是否真的已启动。"
            font { family: Theme.fontFamily; pixelSize: Theme.body }
            color: Theme.secondaryText
        }
        Rectangle {
            width: parent.width
            height: parent.height - y - buttons.height - footnote.height - 2 * parent.spacing
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.06)
            ScrollView {
                id: reportScroll
                anchors.fill: parent
                contentWidth: availableWidth
                clip: true
                Column {
                    width: reportScroll.availableWidth
                    padding: 14
                    spacing: 14
                    TextEdit {
                        objectName: "diagnosticReport"
                        width: parent.width - 28
                        text: sheet.vm.diagnosticReport
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font { family: Theme.monoFamily; pixelSize: Theme.callout }
                        color: Theme.text
                        selectionColor: "#f0c9a8"
                        selectedTextColor: Theme.text
                    }
                    Rectangle { width: parent.width - 28; height: 1; color: Qt.rgba(0, 0, 0, 0.1) }
                    Text {
                        text: "实时事件"
                        font { family: Theme.fontFamily; pixelSize: Theme.headline; weight: Font.DemiBold }
                        color: Theme.text
                    }
                    TransportDiagnosticTimeline {
                        width: parent.width - 28
                        events: sheet.vm.timeline
                    }
                }
            }
        }
        Row {
            id: buttons
            spacing: 10
            ShellButton { objectName: "copyDiagnosticsButton"; text: "复制诊断信息"; prominent: true; onClicked: sheet.vm.copyDiagnostics() }
            ShellButton { objectName: "restartPairingButton"; text: "重新启动配对服务"; onClicked: sheet.vm.restartPairing() }
        }
        Text {
            id: footnote
            width: parent.width
            wrapMode: Text.Wrap
            text: "诊断用于收集连接信息。若需要清除旧设备身份，请回到“投屏连接”页点击“重新配对”。"
            font { family: Theme.fontFamily; pixelSize: Theme.footnote }
            color: Theme.secondaryText
        }
    }
}
