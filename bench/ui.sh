#!/usr/bin/env bash
# The window's start-up, memory and CPU use with 10,000 tasks in the store:
#   1. milliseconds from process start to the first rendered frame, and peak memory (rounds);
#   2. CPU use while idle for 10 s with nothing downloading, then again with a failed, a paused
#      and a scheduled task of unknown size and a failed checksum shown first (cards that must
#      not animate);
#   3. CPU use of the window while 8 downloads run, against veltridge-get running the same 8
#      downloads from the same server for the same 10 s (the difference is the window's own).
# Goals: first frame < 1 s, peak < 200 MiB, idle < 1 %, window's own share < 5 % of one core.
# Usage: bench/ui.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
rounds="${2:-3}"
app="$build/host/veltridge_download"
cli="$build/cli/veltridge-get"
# shellcheck source=lib/nginx.sh
. "$root/bench/lib/nginx.sh"
# shellcheck source=lib/measure.sh
. "$root/bench/lib/measure.sh"

work="$(mktemp -d /tmp/veltridge-ui-bench.XXXXXX)"
display_pid=
cleanup() {
    nginx_stop
    [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A virtual display with OpenGL, as a desktop has.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
display_pid=$!
sleep 1
export DISPLAY="$display" QT_QPA_PLATFORM=xcb

# One home per run: its own data folder, runtime folder and task store.
prepare_home() {
    local home=$1
    mkdir -p "$home/data/net.veltridge/VELTRIDGE Download" "$home/runtime" "$home/Downloads"
    chmod 700 "$home/runtime"
}
with_home() {
    local home=$1
    shift
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" XDG_CONFIG_HOME="$home/config" "$@"
}
# Starts a program in the background in that home; $! is the program itself.
start_in_home() {
    local home=$1 log=$2
    shift 2
    (exec env HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
        XDG_CONFIG_HOME="$home/config" "$@" >"$log" 2>&1) &
}
store_of() { echo "$1/data/net.veltridge/VELTRIDGE Download"; }

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks_per_second=$(getconf CLK_TCK)

# This machine has no GPU: OpenGL is Mesa's llvmpipe, which renders on the CPU and holds
# its own compiler and buffers. Qt Quick's software renderer is measured beside it.
first_frame_rounds() {
    local backend=$1 r home out  # "" is the default OpenGL scene graph
    frames=() peaks=()
    for ((r = 0; r < rounds; r++)); do
        home="$work/frame-${backend:-gl}-$r"
        prepare_home "$home"
        python3 "$root/bench/lib/task_db.py" "$(store_of "$home")/downloads.sqlite3" 10000
        out="$work/frame-${backend:-gl}-$r.out"
        QT_QUICK_BACKEND=$backend VELTRIDGE_QUIT_AFTER_FIRST_FRAME=1 \
            with_home "$home" /usr/bin/time -f '%M' -o "$work/frame-${backend:-gl}-$r.time" "$app" >"$out" 2>&1
        frames+=("$(awk '/^first-frame-ms/ { print $2 }' "$out")")
        peaks+=("$(awk '{ print $1 / 1024 }' "$work/frame-${backend:-gl}-$r.time")")
    done
}

echo "== first frame and peak memory, 10,000 tasks, $rounds rounds"
first_frame_rounds ""
first_frame=$(median "${frames[@]}")
peak=$(median "${peaks[@]}")
printf 'OpenGL (llvmpipe): first frame %s ms (rounds: %s), peak %.1f MiB\n' "$first_frame" "${frames[*]}" "$peak"
first_frame_rounds software
soft_frame=$(median "${frames[@]}")
soft_peak=$(median "${peaks[@]}")
printf 'software renderer: first frame %s ms (rounds: %s), peak %.1f MiB\n' "$soft_frame" "${frames[*]}" "$soft_peak"

# Waits until the program has used at most 5 % of one core over 2 s (its start-up is over),
# for at most a minute: a busy machine can take far longer than usual to start the window.
wait_until_settled() {
    local pid=$1 before after round
    for ((round = 0; round < 30; round++)); do
        before=$(cpu_ticks "$pid")
        sleep 2
        after=$(cpu_ticks "$pid")
        [ $((after - before)) -le $((ticks_per_second / 10)) ] && return 0
    done
    echo "(the window did not settle within a minute; measuring anyway)"
}

# CPU use of the window over 10 s once its start-up is over, with the store that $1 names;
# sets idle (per cent of one core) and idle_peak (MiB).
measure_idle() {
    local name=$1 home pid before after
    shift
    home="$work/$name"
    prepare_home "$home"
    python3 "$root/bench/lib/task_db.py" "$(store_of "$home")/downloads.sqlite3" 10000 "$@"
    start_in_home "$home" "$work/$name.out" "$app"
    pid=$!
    sleep 4
    wait_until_settled "$pid"
    before=$(cpu_ticks "$pid")
    sleep 10
    after=$(cpu_ticks "$pid")
    idle_peak=$(awk '/VmHWM/ { print $2 / 1024 }' "/proc/$pid/status")
    kill "$pid"; wait "$pid" 2>/dev/null || true
    idle=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", 100 * t / hz / 10 }')
}

echo "== idle for 10 s, nothing downloading"
measure_idle idle
printf 'idle CPU: %s %% of one core; peak memory after start %.1f MiB\n' "$idle" "$idle_peak"
idle_plain=$idle

echo "== idle for 10 s, failed, paused and scheduled cards of unknown size shown first"
measure_idle idle-cards --idle-cards
printf 'idle CPU with those cards: %s %% of one core\n' "$idle"
idle_cards=$idle

echo "== 8 downloads running, 10 s"
mkdir -p "$work/www"
for n in $(seq 0 7); do head -c $((256 * 1024 * 1024)) /dev/zero >"$work/www/file-$n"; done
NGINX_LIFETIME=600 nginx_start "$work/nginx" "root \"$work/www\"; limit_rate 4m;"
link="http://127.0.0.1:$NGINX_PORT"

home="$work/busy"
prepare_home "$home"
python3 "$root/bench/lib/task_db.py" "$(store_of "$home")/downloads.sqlite3" 10000 "$link" "$home/Downloads" 8
printf '{"device_id":"00112233445566778899aabbccddeeff","preferences":{"theme":"dark","language":"en","layout":"comfortable","directory":"downloads","max_concurrent":8,"notifications":false}}' \
    >"$(store_of "$home")/download-preferences-v1.json"
start_in_home "$home" "$work/busy.out" "$app"
pid=$!
sleep 4
before=$(cpu_ticks "$pid")
sleep 10
after=$(cpu_ticks "$pid")
kill "$pid"; wait "$pid" 2>/dev/null || true
window=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", 100 * t / hz / 10 }')

home="$work/cli"
prepare_home "$home"
links=()
for n in $(seq 0 7); do links+=("$link/file-$n"); done
start_in_home "$home" "$work/cli.out" "$cli" -j 8 -d "$home/Downloads" --state "$home/state" "${links[@]}"
pid=$!
sleep 4
before=$(cpu_ticks "$pid")
sleep 10
after=$(cpu_ticks "$pid")
kill -INT "$pid"; wait "$pid" 2>/dev/null || true
cli_cpu=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", 100 * t / hz / 10 }')
own=$(awk -v a="$window" -v b="$cli_cpu" 'BEGIN { printf "%.2f", a - b }')
printf 'window with 8 downloads: %s %% of one core; veltridge-get with the same 8: %s %%; the window'"'"'s own share: %s %%\n' \
    "$window" "$cli_cpu" "$own"

echo
echo "| measure | value | goal |"
echo "|---|---|---|"
printf '| first frame, 10,000 tasks, OpenGL (llvmpipe) | %s ms | < 1000 ms |\n' "$first_frame"
printf '| first frame, 10,000 tasks, software renderer | %s ms | < 1000 ms |\n' "$soft_frame"
printf '| peak memory, OpenGL (llvmpipe) | %.1f MiB | < 200 MiB |\n' "$peak"
printf '| peak memory, software renderer | %.1f MiB | < 200 MiB |\n' "$soft_peak"
printf '| idle CPU, 10 s | %s %% | < 1 %% |\n' "$idle_plain"
printf '| idle CPU, 10 s, failed, paused and scheduled cards shown | %s %% | < 1 %% |\n' "$idle_cards"
printf '| window CPU beyond the downloads, 8 running | %s %% | < 5 %% |\n' "$own"
