#!/usr/bin/env bash
# Runs a test inside a private D-Bus session with a gnome-keyring of its own, in a temporary
# home, so that the test's secrets never meet the user's. "unlocked" opens the keyring first;
# "locked" leaves it as a first start without a display would: the store refuses every write.
# Usage: with_keyring.sh unlocked|locked TEST [ARGUMENTS...]
set -euo pipefail
mode="$1"
shift
for tool in dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "with_keyring.sh: $tool is missing (scripts/setup-deps)" >&2; exit 1; }
done
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/runtime"
export HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
unset DISPLAY WAYLAND_DISPLAY
if [ "$mode" = unlocked ]; then
    exec dbus-run-session -- sh -c 'printf "keyring-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' test "$@"
fi
if [ "$mode" = absent ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/runtime/no-bus"
    "$@"
    exit
fi
exec dbus-run-session -- "$@"
