import QtQuick
import QtQuick.Window
import Quorvel.Shell

// The application's one window. Closing it only hides it; the application keeps serving.
Window {
    id: window
    objectName: "mainWindow"
    required property QtObject store
    required property QtObject shell
    required property QtObject prompts

    title: "Oribel"
    minimumWidth: 1120
    minimumHeight: 720
    width: 1120
    height: 720
    color: "#fbf8f5"

    // The platform's standard quit command: closing the window only hides it.
    Shortcut {
        sequences: [StandardKey.Quit]
        context: Qt.ApplicationShortcut
        onActivated: Qt.quit()
    }

    RootView {
        anchors.fill: parent
        store: window.store
        shell: window.shell
    }
    // Last, so that its dialogs lie over everything.
    WindowDialogs {
        anchors.fill: parent
        prompts: window.prompts
    }
}
