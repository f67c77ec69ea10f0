import QtQuick

// One of the bundled symbols, drawn in `color` at `size` pixels.
Image {
    id: symbol
    property string name
    property real size: 16
    property color color: Theme.text

    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))
    source: name ? "image://symbol/" + name + "/" + encodeURIComponent(color.toString()) : ""
    fillMode: Image.PreserveAspectFit
    smooth: true
    cache: true
}
