import QtQuick

// The product logo in a square of `size` (the picture carries its own corners of 0.12 × size);
// the keyboard symbol in the surrounding text colour when the picture is missing.
Item {
    id: logo
    property real size: 42
    property url source: "qrc:/qt/qml/Quorvel/Shell/images/logo.svg"
    property color fallbackColor: Theme.text
    readonly property bool showsPicture: picture.status === Image.Ready

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Image {
        id: picture
        anchors.fill: parent
        source: logo.source
        sourceSize: Qt.size(logo.size * 2, logo.size * 2)
        fillMode: Image.PreserveAspectFit
        smooth: true
        visible: logo.showsPicture
    }
    Symbol {
        objectName: "logoFallback"
        anchors.centerIn: parent
        visible: !logo.showsPicture
        name: "keyboard"
        size: logo.size * 0.48
        color: logo.fallbackColor
    }
}
