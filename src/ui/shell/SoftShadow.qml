import QtQuick

// A soft shadow under a rounded shape, made of a few widening translucent layers so that it
// draws the same on every scene-graph backend. Fill the shape it belongs under.
Item {
    id: shadow
    property real cornerRadius: 0
    property real blur: 12
    property real offsetY: 4
    property color color: Qt.rgba(0, 0, 0, 0.12)
    readonly property int layers: 6

    Repeater {
        model: shadow.layers
        Rectangle {
            required property int index
            readonly property real spread: shadow.blur * (index + 1) / shadow.layers * 0.75
            x: -spread
            y: shadow.offsetY - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.cornerRadius + spread
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, shadow.color.a / shadow.layers * 0.8)
        }
    }
}
