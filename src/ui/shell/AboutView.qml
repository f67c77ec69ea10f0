import QtQuick
import QtQuick.Controls

// The product, its maker and the shortcuts to the account, sign-out and permission refresh.
ScrollView {
    id: page
    objectName: "aboutView"
    required property QtObject shell
    contentWidth: availableWidth

    Column {
        width: page.availableWidth
        padding: 40
        spacing: 24

        LogoImage { size: 190; anchors.horizontalCenter: parent.horizontalCenter }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Oribel"
            font { family: Theme.fontFamily; pixelSize: 44; weight: Font.ExtraBold }
            color: Theme.text
        }
        Text {
            objectName: "companyName"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.shell.companyName
            font { family: Theme.fontFamily; pixelSize: Theme.title3 }
            color: Theme.secondaryText
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Linux 桌面客户端原型"
            font { family: Theme.fontFamily; pixelSize: Theme.headline; weight: Font.DemiBold }
            color: Theme.brown
        }
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 12
            Repeater {
                model: ["统一管理桌面应用授权与快捷输入目标", "表情条可编辑，表情包支持上传 GIF 文件",
                        "登录后生成投屏连接码，内置本地网络配对监听"]
                Row {
                    required property string modelData
                    spacing: 8
                    Symbol { name: "checkmark.circle"; size: 16; color: Theme.brown; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: modelData
                        font { family: Theme.fontFamily; pixelSize: Theme.headline; weight: Font.DemiBold }
                        color: Theme.brown
                    }
                }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 22
            Rectangle {
                width: 150
                height: 150
                radius: 18
                color: Qt.rgba(1, 1, 1, 0.6)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.66)
                Rectangle { anchors.fill: parent; radius: 18; color: "transparent"; border.color: Qt.rgba(0, 0, 0, 0.06) }
                Column {
                    anchors.centerIn: parent
                    spacing: 10
                    Symbol { name: "qrcode"; size: 54; color: Theme.text; anchors.horizontalCenter: parent.horizontalCenter }
                    Text {
                        text: "加群二维码预留位"
                        font { family: Theme.fontFamily; pixelSize: Theme.caption }
                        color: Theme.secondaryText
                    }
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                Text {
                    text: "官网"
                    font { family: Theme.fontFamily; pixelSize: Theme.headline; weight: Font.DemiBold }
                    color: Theme.text
                }
                Text {
                    objectName: "websiteText"
                    text: page.shell.websiteText
                    font { family: Theme.monoFamily; pixelSize: Theme.callout }
                    color: Theme.secondaryText
                }
                ShellButton {
                    objectName: "openWebsiteButton"
                    text: "打开官网"
                    symbol: "safari"
                    prominent: true
                    onClicked: page.shell.openWebsite()
                }
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            ShellButton { objectName: "accountSettingsButton"; text: "账户设置"; onClicked: page.shell.showAccount() }
            ShellButton { objectName: "signOutButton"; text: "退出登录"; onClicked: page.shell.signOut() }
            ShellButton { objectName: "refreshPermissionsButton"; text: "刷新权限状态"; onClicked: page.shell.refreshPermissions() }
        }
    }
}
