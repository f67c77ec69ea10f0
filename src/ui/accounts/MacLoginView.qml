import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import Quorvel.Accounts

// The sign-in screen: a brand panel, and a form for Sign in with Apple, SMS-code and password
// sign-in, with the password-reset sheet. It never leaves by itself: a session makes the host
// replace it.
Item {
    id: root
    property QtObject store

    readonly property LoginViewModel viewModel: vm

    implicitWidth: 1100
    implicitHeight: 720

    // One segment of the mode picker, titled with its mode's raw value.
    component ModeSegment: Button {
        id: segment
        property int index
        width: (360 - 4) / 2
        height: 28
        checked: vm.modeIndex === index
        onClicked: vm.modeIndex = index
        contentItem: Label {
            text: vm.modeTitles[segment.index]
            font.pixelSize: AccountTheme.body
            font.weight: segment.checked ? Font.DemiBold : Font.Normal
            color: AccountTheme.label
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 6
            color: segment.checked ? "#ffffff" : "transparent"
            border.color: segment.checked ? Qt.rgba(0, 0, 0, 0.06) : "transparent"
        }
    }

    LoginViewModel {
        id: vm
        objectName: "loginViewModel"
        store: root.store
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The brand panel.
        Rectangle {
            Layout.preferredWidth: 470
            Layout.fillHeight: true
            color: AccountTheme.brandPanel

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 56
                spacing: 20

                Image {
                    objectName: "loginLogo"
                    source: "assets/logo.svg"
                    sourceSize: Qt.size(192, 192)
                    Layout.preferredWidth: 96
                    Layout.preferredHeight: 96
                }
                Label {
                    text: "Oribel"
                    font.pixelSize: 42
                    font.bold: true
                    color: AccountTheme.label
                }
                Label {
                    text: "统一管理桌面应用授权、表情包和多设备投屏输入。"
                    font.pixelSize: AccountTheme.title3
                    color: AccountTheme.secondary
                    wrapMode: Text.WordWrap
                    lineHeight: 1.25
                    Layout.fillWidth: true
                }
                Item { Layout.fillHeight: true }
                SymbolLabel {
                    symbol: "lock.shield"
                    text: "登录状态将安全保存在这台电脑"
                    font.pixelSize: AccountTheme.body
                }
            }
        }

        // The form.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                anchors.centerIn: parent
                spacing: 20

                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 6
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "欢迎回来"
                        font.pixelSize: AccountTheme.largeTitle
                        font.bold: true
                        color: AccountTheme.label
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "使用 Apple 账号或手机号继续"
                        font.pixelSize: AccountTheme.body
                        color: AccountTheme.secondary
                    }
                }

                // Sign in with Apple, black, as the system draws it.
                Button {
                    id: appleButton
                    objectName: "appleSignInButton"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 360
                    Layout.preferredHeight: 48
                    enabled: !vm.isBusy
                    onClicked: vm.startAppleSignIn(appleButton)
                    contentItem: Label {
                        text: "通过 Apple 登录"
                        color: "#ffffff"
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        opacity: appleButton.enabled ? 1 : 0.6
                    }
                    background: Rectangle {
                        radius: 8
                        color: appleButton.down ? "#333336" : "#000000"
                    }
                }

                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 360
                    Layout.maximumWidth: 360
                    Layout.preferredHeight: 16
                    spacing: 10
                    Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0.43, 0.43, 0.45, 0.25) }
                    Label { text: "或"; font.pixelSize: AccountTheme.caption; color: AccountTheme.secondary }
                    Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(0.43, 0.43, 0.45, 0.25) }
                }

                // The segmented picker "登录方式".
                Rectangle {
                    objectName: "loginModePicker"
                    Accessible.name: "登录方式"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 360
                    Layout.preferredHeight: 32
                    radius: 8
                    color: "#e8e8ed"

                    Row {
                        anchors.fill: parent
                        anchors.margins: 2
                        ModeSegment { objectName: "loginModeSms"; index: 0 }
                        ModeSegment { objectName: "loginModePassword"; index: 1 }
                    }
                }

                AccountTextField {
                    objectName: "loginPhoneField"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 360
                    placeholderText: "手机号（11位中国大陆号码）"
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: vm.phone
                    onTextChanged: vm.phone = text
                }

                RowLayout {
                    visible: !vm.passwordMode
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 360
                    Layout.maximumWidth: 360
                    spacing: 8
                    AccountTextField {
                        objectName: "loginCodeField"
                        Layout.fillWidth: true
                        placeholderText: "短信验证码"
                        text: vm.code
                        onTextChanged: vm.code = text
                    }
                    VerificationCodeRequestButton {
                        objectName: "loginCodeButton"
                        controller: vm.codeButton
                    }
                }

                AccountTextField {
                    objectName: "loginPasswordField"
                    visible: vm.passwordMode
                    secure: true
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 360
                    placeholderText: "密码"
                    text: vm.password
                    onTextChanged: vm.password = text
                }
                RowLayout {
                    visible: vm.passwordMode
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 360
                    Layout.maximumWidth: 360
                    Item { Layout.fillWidth: true }
                    ProminentButton {
                        objectName: "forgotPasswordLink"
                        role: "link"
                        text: "忘记密码？"
                        onClicked: vm.showingForgotPassword = true
                    }
                }

                ProminentButton {
                    objectName: "loginSubmitButton"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 360
                    large: true
                    text: "登录"
                    enabled: vm.canSubmit
                    onClicked: vm.submit()
                }

                SymbolLabel {
                    Layout.alignment: Qt.AlignHCenter
                    symbol: "person.badge.plus"
                    text: "首次使用手机号验证码登录将自动创建账号"
                    font.pixelSize: AccountTheme.callout
                }

                Label {
                    objectName: "loginMessage"
                    visible: vm.message.length > 0
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 420
                    text: vm.message
                    textFormat: Text.PlainText
                    font.pixelSize: AccountTheme.footnote
                    color: AccountTheme.secondary
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    // The password-reset sheet; it starts from the phone typed here.
    Popup {
        id: sheet
        objectName: "forgotPasswordSheet"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        dim: true
        padding: 0
        closePolicy: Popup.NoAutoClose
        visible: vm.showingForgotPassword
        onClosed: vm.showingForgotPassword = false
        background: Rectangle {
            radius: 12
            color: "#ffffff"
            border.color: Qt.rgba(0, 0, 0, 0.08)
        }
        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.18) }

        contentItem: Loader {
            active: vm.showingForgotPassword
            sourceComponent: MacForgotPasswordView {
                store: root.store
                startingPhone: vm.phone
                onDidComplete: vm.passwordResetCompleted()
                onDismissed: vm.showingForgotPassword = false
            }
        }
    }
}
