import QtQuick

// Gives a tile a glass look while the pointer is over it: a frosted backing with a shadow, a
// faint frosted front layer that lets clicks through, thin white outlines and a 4.5 % enlargement,
// all eased in and out over 0.16 s. Set its size; the content fills it. Hovering follows the
// rounded outline, and so do clicks on a control that fills the glass and takes `roundedShape`
// as its containmentMask.
Item {
    id: glass
    property real cornerRadius: 18
    default property alias content: holder.data
    readonly property bool hovering: hover.hovered
    // The frosted material, drawn as a light translucent white.
    readonly property color material: Qt.rgba(1, 1, 1, 0.62)

    // The rounded rectangle of the glass, in the glass's own coordinates.
    readonly property QtObject roundedShape: QtObject {
        function contains(point: point): bool {
            const r = Math.min(glass.cornerRadius, glass.width / 2, glass.height / 2)
            if (point.x < 0 || point.y < 0 || point.x > glass.width || point.y > glass.height)
                return false
            const dx = Math.max(r - point.x, point.x - (glass.width - r), 0)
            const dy = Math.max(r - point.y, point.y - (glass.height - r), 0)
            return dx * dx + dy * dy <= r * r
        }
    }
    containmentMask: roundedShape

    scale: hovering ? 1.045 : 1
    Behavior on scale { NumberAnimation { duration: 160; easing.type: Easing.OutQuad } }

    HoverHandler { id: hover }

    Item {
        id: backing
        anchors.fill: parent
        opacity: glass.hovering ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 160; easing.type: Easing.OutQuad } }

        SoftShadow {
            anchors.fill: parent
            cornerRadius: glass.cornerRadius
            blur: 18
            offsetY: 8
            color: Qt.rgba(0, 0, 0, 0.16)
        }
        Rectangle {
            anchors.fill: parent
            radius: glass.cornerRadius
            color: glass.material
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.75)
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Item {
        objectName: "glassFront"
        anchors.fill: parent
        opacity: glass.hovering ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 160; easing.type: Easing.OutQuad } }
        // The material at 34 %, under an outline at full strength.
        Rectangle {
            anchors.fill: parent
            radius: glass.cornerRadius
            color: glass.material
            opacity: 0.34
        }
        Rectangle {
            anchors.fill: parent
            radius: glass.cornerRadius
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.78)
        }
    }
}
