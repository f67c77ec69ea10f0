import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs

// The window's dialogs: consent to a permission, the restart guidance alert and the two file
// pickers. The window's content places one instance last, filling the window; what it shows is
// held by `prompts` (a WindowPrompts), which also takes the answers.
Item {
    id: dialogs
    required property var prompts
    anchors.fill: parent

    // Opens or closes a sheet to match its prompt's state.
    function follow(sheet, shown) {
        if (shown && !sheet.opened)
            sheet.open()
        else if (!shown && sheet.visible)
            sheet.close()
    }

    Component.onCompleted: {
        follow(consentSheet, prompts.consentShown)
        follow(guidanceSheet, prompts.restartGuidanceShown)
    }

    Connections {
        target: dialogs.prompts
        function onConsentChanged() { dialogs.follow(consentSheet, dialogs.prompts.consentShown) }
        function onRestartGuidanceChanged() { dialogs.follow(guidanceSheet, dialogs.prompts.restartGuidanceShown) }
        function onApplicationPickerRequested(folder) {
            applicationPicker.currentFolder = folder
            applicationPicker.open()
        }
        function onStickerPickerRequested(folder) {
            stickerPicker.currentFolder = folder
            stickerPicker.open()
        }
    }

    // A square tile with the prompt's symbol, tinted in the accent colour.
    component PromptIcon: Rectangle {
        property string symbol
        width: 60
        height: 60
        radius: 16
        color: Qt.rgba(0.78, 0.41, 0.16, 0.12)
        border.color: Qt.rgba(0.78, 0.41, 0.16, 0.22)
        Symbol {
            anchors.centerIn: parent
            name: parent.symbol
            size: 30
            color: Theme.accent
        }
    }

    component PromptTitle: Text {
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font { family: Theme.fontFamily; pixelSize: Theme.title3; bold: true }
        color: Theme.text
    }

    component PromptText: Text {
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        lineHeight: 1.25
        font { family: Theme.fontFamily; pixelSize: Theme.callout }
        color: Theme.secondaryText
    }

    Sheet {
        id: consentSheet
        objectName: "consentDialog"
        sheetWidth: 420
        sheetHeight: consentColumn.implicitHeight + 60
        // Escape is the "not now" answer.
        onClosed: if (dialogs.prompts.consentShown) dialogs.prompts.answerConsent(false)

        Column {
            id: consentColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 30 }
            spacing: 14

            PromptIcon {
                objectName: "consentIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                symbol: dialogs.prompts.consentSymbol
            }
            PromptTitle {
                objectName: "consentTitle"
                width: parent.width
                text: dialogs.prompts.consentTitle
            }
            PromptText {
                objectName: "consentMessage"
                width: parent.width
                text: dialogs.prompts.consentMessage
            }
            Item { width: 1; height: 4 }
            Row {
                id: consentButtons
                width: parent.width
                spacing: 10
                ShellButton {
                    objectName: "consentDeny"
                    width: (consentButtons.width - consentButtons.spacing) / 2
                    text: dialogs.prompts.consentDenyButton
                    onClicked: dialogs.prompts.answerConsent(false)
                }
                ShellButton {
                    objectName: "consentAllow"
                    width: (consentButtons.width - consentButtons.spacing) / 2
                    prominent: true
                    text: dialogs.prompts.consentAllowButton
                    onClicked: dialogs.prompts.answerConsent(true)
                }
            }
        }
    }

    Sheet {
        id: guidanceSheet
        objectName: "restartGuidanceAlert"
        sheetWidth: 380
        sheetHeight: guidanceColumn.implicitHeight + 60
        onClosed: if (dialogs.prompts.restartGuidanceShown) dialogs.prompts.dismissRestartGuidance()

        Column {
            id: guidanceColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 30 }
            spacing: 14
            // Return takes the one button, as in any alert.
            focus: true
            Keys.onReturnPressed: dialogs.prompts.dismissRestartGuidance()
            Keys.onEnterPressed: dialogs.prompts.dismissRestartGuidance()

            LogoImage {
                anchors.horizontalCenter: parent.horizontalCenter
                size: 64
            }
            PromptTitle {
                objectName: "restartMessage"
                width: parent.width
                text: dialogs.prompts.restartMessage
            }
            PromptText {
                objectName: "restartInformativeText"
                width: parent.width
                text: dialogs.prompts.restartInformativeText
            }
            Item { width: 1; height: 4 }
            ShellButton {
                objectName: "restartButton"
                width: parent.width
                prominent: true
                text: dialogs.prompts.restartButton
                onClicked: dialogs.prompts.dismissRestartGuidance()
            }
        }
    }

    FileDialog {
        id: applicationPicker
        objectName: "applicationPicker"
        title: "添加桌面应用"
        acceptLabel: "添加"
        rejectLabel: "取消"
        fileMode: FileDialog.OpenFiles
        nameFilters: dialogs.prompts.applicationNameFilters
        onAccepted: dialogs.prompts.finishApplicationPick(selectedFiles)
    }

    FileDialog {
        id: stickerPicker
        objectName: "stickerPicker"
        title: "上传表情包或 GIF"
        acceptLabel: "上传"
        rejectLabel: "取消"
        fileMode: FileDialog.OpenFiles
        nameFilters: dialogs.prompts.stickerNameFilters
        onAccepted: dialogs.prompts.finishStickerPick(selectedFiles)
    }
}
