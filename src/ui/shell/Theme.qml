pragma Singleton
import QtQuick

// The window's palette and type scale.
QtObject {
    readonly property string fontFamily: "Noto Sans CJK SC"
    readonly property string monoFamily: "monospace"
    readonly property string emojiFamily: "Noto Color Emoji"

    readonly property color text: "#1f1a17"
    readonly property color secondaryText: "#7a716b"
    readonly property color tertiaryText: "#b2aaa4"
    readonly property color brown: Qt.rgba(0.38, 0.22, 0.10, 1)
    readonly property color darkBrown: Qt.rgba(0.30, 0.16, 0.08, 1)
    readonly property color slideTitle: Qt.rgba(0.55, 0.25, 0.04, 1)
    readonly property color accent: "#c8692a"
    readonly property color accentHover: "#b85d22"
    readonly property color accentPressed: "#9f4f1c"
    readonly property color green: "#34a853"
    readonly property color windowBackground: "#fbf8f5"
    readonly property color sidebarBackground: "#f3eee9"
    readonly property color divider: "#e4ddd6"
    readonly property color cream: Qt.rgba(0.98, 0.95, 0.92, 1)
    readonly property color creamStrip: Qt.rgba(0.98, 0.95, 0.91, 1)
    readonly property color card: Qt.rgba(0.97, 0.94, 0.90, 1)
    readonly property color placeholder: Qt.rgba(0.91, 0.84, 0.78, 1)
    readonly property color selection: "#e9dfd6"

    // Type scale of the desktop: body, callout, caption, footnote, headline, titles.
    readonly property int body: 14
    readonly property int callout: 13
    readonly property int caption: 11
    readonly property int footnote: 11
    readonly property int headline: 14
    readonly property int title3: 17
    readonly property int title2: 20
    readonly property int title: 24
}
