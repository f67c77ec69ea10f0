import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Dialogs
import QtQuick.Layouts
import Quorvel.Accounts

// The account page: profile and avatar, phone binding or change, the login password, the
// session, and deletion. It keeps only what the user types; the store does the rest.
Item {
    id: root
    property QtObject store
    // Where the avatar picker opens: the user's pictures folder.
    property url picturesFolder

    readonly property AccountSettingsViewModel viewModel: vm

    implicitWidth: 820
    implicitHeight: 900

    AccountSettingsViewModel {
        id: vm
        objectName: "accountSettingsViewModel"
        store: root.store
    }
    Component.onCompleted: vm.appeared()
    onVisibleChanged: if (visible) vm.appeared()

    Rectangle {
        anchors.fill: parent
        color: AccountTheme.groupedBackground
    }

    ScrollView {
        id: scroll
        objectName: "accountSettingsScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: Math.min(scroll.availableWidth - 64, 640)
            x: (scroll.availableWidth - width) / 2
            spacing: 22

            Item { Layout.preferredHeight: 6 }

            Label {
                text: "账户与个人资料"
                font.pixelSize: AccountTheme.title
                font.bold: true
                color: AccountTheme.label
            }

            AccountFormSection {
                header: "个人资料"

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16
                    AccountAvatarView {
                        objectName: "settingsAvatar"
                        Layout.preferredWidth: 72
                        Layout.preferredHeight: 72
                        url: vm.avatarUrl
                        name: vm.hasSession && vm.avatarName.length > 0 ? vm.avatarName : undefined
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            objectName: "settingsHeadline"
                            text: vm.headline
                            textFormat: Text.PlainText
                            font.pixelSize: AccountTheme.headline
                            font.bold: true
                            color: AccountTheme.label
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Label {
                            objectName: "settingsSubtitle"
                            text: vm.subtitle
                            textFormat: Text.PlainText
                            font.pixelSize: AccountTheme.caption
                            color: AccountTheme.secondary
                        }
                        RowLayout {
                            enabled: !vm.isBusy
                            spacing: 8
                            Layout.topMargin: 4
                            ProminentButton {
                                objectName: "changeAvatarButton"
                                role: "bordered"
                                text: "更换头像"
                                onClicked: {
                                    avatarDialog.currentFolder = root.picturesFolder
                                    avatarDialog.open()
                                }
                            }
                            ProminentButton {
                                objectName: "removeAvatarButton"
                                visible: vm.hasAvatar
                                role: "destructive"
                                text: "移除"
                                onClicked: vm.removeAvatar()
                            }
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Label {
                        text: "显示名称"
                        font.pixelSize: AccountTheme.body
                        color: AccountTheme.label
                    }
                    AccountTextField {
                        objectName: "displayNameField"
                        Layout.fillWidth: true
                        text: vm.displayName
                        onTextChanged: vm.displayName = text
                    }
                }
                ProminentButton {
                    objectName: "saveProfileButton"
                    text: "保存个人资料"
                    enabled: vm.canSaveProfile
                    onClicked: vm.saveProfile()
                }

                Rectangle { Layout.fillWidth: true; height: 1; color: AccountTheme.separator }
                AccountFormRow {
                    objectName: "appleRow"
                    label: "Apple 登录"
                    value: vm.appleLinked ? "已绑定" : "未绑定"
                }
                AccountFormRow {
                    objectName: "passwordRow"
                    label: "登录密码"
                    value: vm.passwordSet ? "已设置" : "未设置"
                }
                AccountFormRow {
                    objectName: "emailRow"
                    visible: vm.hasEmail
                    label: "邮箱"
                    value: vm.email
                }
                AccountFormRow {
                    objectName: "userIdRow"
                    visible: vm.hasSession
                    label: "用户 ID"
                    value: vm.userId
                }
                AccountFormRow {
                    label: "当前设备"
                    value: "这台电脑"
                }
            }

            AccountFormSection {
                visible: vm.message.length > 0
                SymbolLabel {
                    objectName: "settingsMessage"
                    symbol: "info.circle.fill"
                    text: vm.message
                    selectable: true
                    font.pixelSize: AccountTheme.body
                    wrapMode: Text.Wrap
                    textWidth: Math.min(implicitWidth, 560)
                }
            }

            AccountFormSection {
                objectName: "phoneSection"
                header: vm.hasPhone ? "更换手机号" : "绑定手机号"

                AccountFormRow {
                    objectName: "currentPhoneRow"
                    visible: vm.hasPhone
                    label: "当前手机号"
                    value: vm.shownPhone
                }
                AccountTextField {
                    objectName: "phoneCurrentPasswordField"
                    visible: vm.hasPhone && vm.passwordSet
                    Layout.fillWidth: true
                    secure: true
                    placeholderText: "当前密码"
                    text: vm.phoneCurrentPassword
                    onTextChanged: vm.phoneCurrentPassword = text
                }
                RowLayout {
                    visible: vm.hasPhone && !vm.passwordSet
                    Layout.fillWidth: true
                    spacing: 8
                    AccountTextField {
                        objectName: "currentPhoneCodeField"
                        Layout.fillWidth: true
                        placeholderText: "当前手机号验证码"
                        text: vm.currentPhoneCode
                        onTextChanged: vm.currentPhoneCode = text
                    }
                    VerificationCodeRequestButton {
                        objectName: "currentPhoneCodeButton"
                        controller: vm.currentPhoneCodeButton
                    }
                }
                AccountTextField {
                    objectName: "newPhoneField"
                    Layout.fillWidth: true
                    placeholderText: "新手机号（11位）"
                    text: vm.newPhone
                    onTextChanged: vm.newPhone = text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    AccountTextField {
                        objectName: "phoneCodeField"
                        Layout.fillWidth: true
                        placeholderText: "新手机号验证码"
                        text: vm.phoneCode
                        onTextChanged: vm.phoneCode = text
                    }
                    VerificationCodeRequestButton {
                        objectName: "phoneCodeButton"
                        controller: vm.newPhoneCodeButton
                    }
                }
                ProminentButton {
                    objectName: "phoneSubmitButton"
                    text: vm.hasPhone ? "确认更换" : "绑定手机号"
                    enabled: vm.canSubmitPhone
                    onClicked: vm.submitPhone()
                }
            }

            AccountFormSection {
                objectName: "passwordSection"
                header: "登录密码"

                Label {
                    visible: !vm.hasPhone
                    text: "绑定手机号后即可设置密码。"
                    font.pixelSize: AccountTheme.body
                    color: AccountTheme.secondary
                }
                AccountTextField {
                    objectName: "currentPasswordField"
                    visible: vm.hasPhone && vm.passwordSet
                    Layout.fillWidth: true
                    secure: true
                    placeholderText: "当前密码"
                    text: vm.currentPassword
                    onTextChanged: vm.currentPassword = text
                }
                RowLayout {
                    visible: vm.hasPhone && !vm.passwordSet
                    Layout.fillWidth: true
                    spacing: 8
                    AccountTextField {
                        objectName: "passwordCodeField"
                        Layout.fillWidth: true
                        placeholderText: "手机验证码"
                        text: vm.passwordCode
                        onTextChanged: vm.passwordCode = text
                    }
                    VerificationCodeRequestButton {
                        objectName: "passwordCodeButton"
                        controller: vm.passwordCodeButton
                    }
                }
                AccountTextField {
                    objectName: "newPasswordField"
                    visible: vm.hasPhone
                    Layout.fillWidth: true
                    secure: true
                    placeholderText: "新密码（至少 10 位）"
                    text: vm.newPassword
                    onTextChanged: vm.newPassword = text
                }
                ProminentButton {
                    objectName: "passwordSubmitButton"
                    visible: vm.hasPhone
                    text: vm.passwordSet ? "修改密码" : "设置密码"
                    enabled: vm.canSubmitPassword
                    onClicked: vm.submitPassword()
                }
            }

            AccountFormSection {
                header: "会话"
                Label {
                    Layout.fillWidth: true
                    text: "此账号在每种设备类型上仅保留一个登录设备；在另一台电脑登录会让本机退出。"
                    font.pixelSize: AccountTheme.body
                    color: AccountTheme.secondary
                    wrapMode: Text.Wrap
                }
                ProminentButton {
                    objectName: "signOutButton"
                    role: "destructive"
                    text: "退出登录"
                    onClicked: vm.signOut()
                }
            }

            AccountFormSection {
                header: "删除账号"
                Label {
                    Layout.fillWidth: true
                    text: "账号将被逻辑删除，所有设备会立即退出登录。"
                    font.pixelSize: AccountTheme.body
                    color: AccountTheme.secondary
                    wrapMode: Text.Wrap
                }
                AccountTextField {
                    objectName: "deleteTextField"
                    Layout.fillWidth: true
                    placeholderText: "输入 DELETE 确认"
                    text: vm.deleteText
                    onTextChanged: vm.deleteText = text
                }
                ProminentButton {
                    objectName: "deleteAccountButton"
                    role: "destructive"
                    text: "删除账号"
                    enabled: vm.canDelete
                    onClicked: vm.requestDeletion()
                }
            }

            Item { Layout.preferredHeight: 18 }
        }
    }

    FileDialog {
        id: avatarDialog
        objectName: "avatarFileDialog"
        title: "选择一张头像图片，图片会居中裁剪为正方形"
        fileMode: FileDialog.OpenFile
        nameFilters: ["JPEG 或 PNG 图片 (*.jpg *.jpeg *.png *.JPG *.JPEG *.PNG)"]
        onAccepted: vm.chooseAvatar(selectedFile)
    }

    Dialog {
        id: deletionDialog
        objectName: "deletionDialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "确定删除账号？"
        visible: vm.confirmsDeletion
        closePolicy: Popup.CloseOnEscape
        onClosed: vm.confirmsDeletion = false
        width: 340
        padding: 20
        header: Label {
            text: deletionDialog.title
            font.pixelSize: AccountTheme.title3
            font.bold: true
            color: AccountTheme.label
            horizontalAlignment: Text.AlignHCenter
            topPadding: 22
        }
        background: Rectangle { radius: 12; color: "#ffffff"; border.color: Qt.rgba(0, 0, 0, 0.08) }
        T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.18) }
        contentItem: ColumnLayout {
            spacing: 10
            ProminentButton {
                objectName: "confirmDeleteButton"
                Layout.fillWidth: true
                role: "destructive"
                text: "确认删除"
                onClicked: vm.confirmDeletion()
            }
            ProminentButton {
                objectName: "cancelDeleteButton"
                Layout.fillWidth: true
                role: "bordered"
                text: "取消"
                onClicked: vm.confirmsDeletion = false
            }
        }
    }
}
