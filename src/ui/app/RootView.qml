import QtQuick
import QtQuick.Controls.Basic
import Quorvel.Accounts
import Quorvel.Shell

// The window's content, gated on the account session: a progress line while the saved session
// is checked, the main window with a session, the sign-in view without one. The busy overlay
// covers all of them while an account request runs.
Item {
    id: root
    objectName: "rootView"
    required property QtObject store
    required property QtObject shell

    readonly property bool restoring: root.store.isRestoring
    readonly property bool signedIn: !root.restoring && root.store.isAuthenticated

    AuthenticationLoadingModifier {
        anchors.fill: parent
        isPresented: root.store.isBusy

        Rectangle {
            objectName: "restoringView"
            anchors.fill: parent
            visible: root.restoring
            color: Theme.windowBackground

            Column {
                anchors.centerIn: parent
                spacing: 12
                BusyIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: root.restoring
                    width: 32
                    height: 32
                }
                Label {
                    objectName: "restoringLabel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "正在检查登录状态…"
                    font { family: Theme.fontFamily; pixelSize: 13 }
                    color: Theme.secondaryText
                }
            }
        }

        // Each view is made afresh when it is shown, so its own state starts over.
        Loader {
            objectName: "mainWindowLoader"
            anchors.fill: parent
            active: root.signedIn
            sourceComponent: MainSplitView {
                shell: root.shell
                accountPageSource: "qrc:/qt/qml/Quorvel/Accounts/MacAccountSettingsView.qml"
                accountPageProperties: ({ store: root.store, picturesFolder: root.shell.picturesFolder })
                avatarViewSource: "qrc:/qt/qml/Quorvel/Accounts/AccountAvatarView.qml"
            }
        }
        Loader {
            objectName: "signInLoader"
            anchors.fill: parent
            active: !root.restoring && !root.store.isAuthenticated
            sourceComponent: MacLoginView { store: root.store }
        }
    }
}
