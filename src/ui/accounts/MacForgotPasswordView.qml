import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Accounts

// The password-reset sheet: proves the bound phone with an SMS code and sets a new password.
// Being a sheet, it carries its own busy overlay.
AuthenticationLoadingModifier {
    id: root
    property QtObject store
    // The sign-in view's phone when the sheet opened; edits here stay here.
    property string startingPhone

    readonly property ForgotPasswordViewModel viewModel: vm

    // The reset succeeded; the sheet closes right after.
    signal didComplete()
    // The sheet closes itself.
    signal dismissed()

    implicitWidth: 460
    implicitHeight: form.implicitHeight + 56
    isPresented: vm.isBusy

    ForgotPasswordViewModel {
        id: vm
        objectName: "forgotPasswordViewModel"
        store: root.store
        Component.onCompleted: phone = root.startingPhone
        onCompleted: {
            root.didComplete()
            root.dismissed()
        }
    }

    ColumnLayout {
        id: form
        anchors.fill: parent
        anchors.margins: 28
        spacing: 18

        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 4
                Label {
                    text: "忘记密码"
                    font.pixelSize: AccountTheme.title2
                    font.bold: true
                    color: AccountTheme.label
                }
                Label {
                    text: "通过已绑定手机号验证身份，然后设置新密码。"
                    font.pixelSize: AccountTheme.body
                    color: AccountTheme.secondary
                }
            }
            Item { Layout.fillWidth: true }
            ProminentButton {
                objectName: "resetCancelButton"
                role: "bordered"
                text: "取消"
                onClicked: root.dismissed()
            }
        }

        AccountTextField {
            objectName: "resetPhoneField"
            Layout.fillWidth: true
            placeholderText: "已绑定手机号（11位）"
            text: vm.phone
            onTextChanged: vm.phone = text
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AccountTextField {
                objectName: "resetCodeField"
                Layout.fillWidth: true
                placeholderText: "短信验证码"
                text: vm.code
                onTextChanged: vm.code = text
            }
            VerificationCodeRequestButton {
                objectName: "resetCodeButton"
                controller: vm.codeButton
            }
        }

        AccountTextField {
            objectName: "resetNewPasswordField"
            Layout.fillWidth: true
            secure: true
            placeholderText: "设置新密码（至少 10 位）"
            text: vm.newPassword
            onTextChanged: vm.newPassword = text
        }

        ProminentButton {
            objectName: "resetSubmitButton"
            Layout.fillWidth: true
            large: true
            text: "设置新密码"
            enabled: vm.canSubmit
            onClicked: vm.submit()
        }

        Label {
            objectName: "resetMessage"
            visible: vm.message.length > 0
            Layout.fillWidth: true
            text: vm.message
            textFormat: Text.PlainText
            font.pixelSize: AccountTheme.footnote
            color: AccountTheme.secondary
            wrapMode: Text.Wrap
        }
    }
}
