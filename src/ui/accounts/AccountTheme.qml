pragma Singleton
import QtQuick

// Colours and text sizes of the account screens, by role.
QtObject {
    readonly property color label: "#1d1d1f"
    readonly property color secondary: "#6e6e73"
    readonly property color accent: "#007aff"
    readonly property color accentPressed: "#0060d0"
    readonly property color destructive: "#e5362c"
    readonly property color separator: "#d8d8dc"
    readonly property color fieldBorder: "#c9c9ce"
    readonly property color groupedBackground: "#f2f2f5"
    readonly property color card: "#ffffff"
    readonly property color material: "#f4f4f6"
    readonly property color brandPanel: Qt.rgba(0.98, 0.95, 0.92, 1)

    readonly property int largeTitle: 28
    readonly property int title: 24
    readonly property int title2: 20
    readonly property int title3: 17
    readonly property int headline: 14
    readonly property int body: 14
    readonly property int callout: 13
    readonly property int footnote: 12
    readonly property int caption: 11
}
