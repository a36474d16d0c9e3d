import QtQuick

// The window's colours, made from one muted-blue seed. Every colour eases over 200 ms when
// the theme changes.
QtObject {
    id: colours
    property bool dark: true

    readonly property color seed: "#4f6d94"

    property color background: dark ? "#0b0c0e" : "#f5f7fa"
    property color surface: dark ? "#15181c" : "#ffffff"
    property color surfaceHigh: dark ? "#1e2227" : "#eaeef4"
    property color outline: dark ? "#2c3138" : "#d5dbe4"
    property color text: dark ? "#e6e9ee" : "#1b1f25"
    property color textMuted: dark ? "#9aa3af" : "#5b6472"
    property color accent: dark ? "#9db8dc" : seed
    property color onAccent: dark ? "#0f1b2c" : "#ffffff"
    property color selected: dark ? "#243246" : "#dde7f4"
    property color warning: dark ? "#ffb060" : "#b45309"

    Behavior on background { ColorAnimation { duration: 200 } }
    Behavior on surface { ColorAnimation { duration: 200 } }
    Behavior on surfaceHigh { ColorAnimation { duration: 200 } }
    Behavior on outline { ColorAnimation { duration: 200 } }
    Behavior on text { ColorAnimation { duration: 200 } }
    Behavior on textMuted { ColorAnimation { duration: 200 } }
    Behavior on accent { ColorAnimation { duration: 200 } }
    Behavior on onAccent { ColorAnimation { duration: 200 } }
    Behavior on selected { ColorAnimation { duration: 200 } }
    Behavior on warning { ColorAnimation { duration: 200 } }
}
