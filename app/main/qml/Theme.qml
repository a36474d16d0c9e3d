pragma Singleton
import QtQuick

// The window's colours, made from one muted-blue seed, one set per QML engine. The main window
// binds `dark` to the chosen theme. A theme change eases every colour from its dark to its light
// form (or back) over 200 ms: one animated mix drives them all.
QtObject {
    id: theme

    property bool dark: true
    // 0 is the dark form, 1 the light form.
    property real lightness: dark ? 0 : 1
    Behavior on lightness { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    function mix(darkColour: color, lightColour: color): color {
        const a = Qt.color(darkColour)
        const b = Qt.color(lightColour)
        const t = lightness
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1)
    }

    readonly property color seed: "#4f6d94"
    readonly property color background: mix("#0b0c0e", "#f5f7fa")
    readonly property color surface: mix("#15181c", "#ffffff")
    readonly property color surfaceHigh: mix("#1e2227", "#eaeef4")
    readonly property color outline: mix("#2c3138", "#d5dbe4")
    readonly property color text: mix("#e6e9ee", "#1b1f25")
    readonly property color textMuted: mix("#9aa3af", "#5b6472")
    readonly property color accent: mix("#9db8dc", "#4f6d94")
    // Filled buttons carry white text in both themes.
    readonly property color buttonFill: mix("#56779f", "#4f6d94")
    readonly property color selected: mix("#243246", "#dde7f4")
    readonly property color warning: mix("#ffb060", "#b45309")
    readonly property color snackbar: mix("#e6e9ee", "#2a2f36")
    readonly property color onSnackbar: mix("#15181c", "#f5f7fa")
}
