import QtQuick

// Gives a tile a glass look while the pointer is over it: a frosted backing with a shadow, a
// faint frosted front layer that lets clicks through, thin white outlines and a 4.5 % enlargement,
// all eased in and out over 0.16 s. Set its size; the content fills it.
Item {
    id: glass
    property real cornerRadius: 18
    default property alias content: holder.data
    readonly property bool hovering: hover.hovered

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
            blur: 14
            offsetY: 8
            color: Qt.rgba(0, 0, 0, 0.16)
        }
        Rectangle {
            anchors.fill: parent
            radius: glass.cornerRadius
            color: Qt.rgba(1, 1, 1, 0.62)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.75)
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Rectangle {
        anchors.fill: parent
        radius: glass.cornerRadius
        opacity: glass.hovering ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 160; easing.type: Easing.OutQuad } }
        color: Qt.rgba(1, 1, 1, 0.34 * 0.5)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.78)
    }
}
