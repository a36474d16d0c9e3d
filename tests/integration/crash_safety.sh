#!/usr/bin/env bash
# Crash safety of the HTTP engines: kills veltridge-get with SIGKILL at random moments of a
# download from a local, rate-limited nginx, starts the same command again after every kill
# (it resumes the unfinished task), lets the last run finish, and compares the result with the
# source byte for byte (SHA-256). Two modes, single-stream and two-range.
#
#   tests/integration/http_crash_safety.sh PATH/TO/veltridge-get
#
# Exits 1 when a result is missing or differs from its source, when fewer kills than planned
# landed, or when a run ends with another exit code than 0 (finished) or SIGKILL (ours).
# VELTRIDGE_CRASH_SEED=N repeats the random moments of an earlier run (the seed is printed);
# VELTRIDGE_CRASH_KILLS=N changes the kills per mode (default 20), VELTRIDGE_CRASH_MODES=ranges
# (or single) runs one mode; VELTRIDGE_CRASH_KEEP=1 keeps the temporary folder for a look at the
# files and logs.
set -uo pipefail

if [[ $# -ne 1 || ! -x $1 ]]; then
    echo "usage: $0 PATH/TO/veltridge-get" >&2
    exit 2
fi
bin=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/lib/nginx.sh
source "$here/../../bench/lib/nginx.sh"

kills=${VELTRIDGE_CRASH_KILLS:-20}
seed=${VELTRIDGE_CRASH_SEED:-$((${SRANDOM:-$$} % 1000000))}
RANDOM=$seed
threshold=33554432 # files of at least this size go as two ranges on a range-capable server

# Single-stream: one byte below the two-range threshold, so the engine's own choice on a server
# that supports ranges is one stream, and every restart resumes it with an open range. A larger
# file would need a server that refuses ranges, and then no resume is possible at all.
# Two-range: a few hundred MiB, split in two segments and joined at the end.
# Each rate (bytes per second and connection) stretches the transfer to about 50 s, so that the
# kills land while data flows; two-range has two connections, hence twice the size for the time.
single_size=$((threshold - 1))
single_rate=655360
ranges_size=$((256 * 1024 * 1024))
ranges_rate=2621440

tmp=$(mktemp -d "${TMPDIR:-/tmp}/veltridge-crash.XXXXXX") || exit 1
chmod 755 "$tmp" # nginx may drop to another user when started as root
run_pid=

# shellcheck disable=SC2317 # called by the trap
cleanup() {
    # A forked child that has not yet become its command still carries this trap.
    [[ $BASHPID == "$$" ]] || return 0
    if [[ -n $run_pid ]]; then
        kill -KILL "$run_pid" 2>/dev/null
        wait "$run_pid" 2>/dev/null
    fi
    nginx_stop
    if [[ ${VELTRIDGE_CRASH_KEEP:-0} == 1 ]]; then
        echo "kept $tmp"
    else
        rm -rf "$tmp"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# veltridge-get reads and may write preferences under the home folder; keep it in ours.
export HOME=$tmp/home XDG_DATA_HOME=$tmp/home/data XDG_CONFIG_HOME=$tmp/home/config XDG_CACHE_HOME=$tmp/home/cache
mkdir -p "$tmp/www/single" "$tmp/www/ranges" "$tmp/logs" "$HOME"

size_of() {
    stat -c %s "$1" 2>/dev/null || echo 0
}

ms_text() {
    printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000))
}

# Milliseconds of transfer still needed at the server's pace, from the partial files present.
remaining_ms() {
    local target=$1 size=$2 rate=$3 mode=$4
    local left
    if [[ -e $target.veltpart || $mode == single ]]; then
        left=$((size - $(size_of "$target.veltpart")))
    else
        local half=$((size / 2))
        local left0=$((half - $(size_of "$target.veltpart.segment-0")))
        local left1=$((size - half - $(size_of "$target.veltpart.segment-1")))
        left=$((left0 > left1 ? left0 : left1))
    fi
    ((left < 0)) && left=0
    echo $((left * 1000 / rate))
}

files_in() {
    find "$1" -mindepth 1 -maxdepth 1 -printf '%f '
}

# Kills the run $run_pid after DELAY milliseconds unless it ends first; returns its exit status
# (137 when the kill landed).
kill_after() {
    local sleeper finished status seconds
    seconds=$(ms_text "$1")
    sleep "$seconds" &
    sleeper=$!
    wait -n -p finished "$run_pid" "$sleeper"
    status=$?
    if [[ $finished == "$sleeper" ]]; then
        kill -KILL "$run_pid" 2>/dev/null
        { wait "$run_pid"; } 2>/dev/null # no "Killed" line from the shell: we report it
        status=$?
    else
        kill -KILL "$sleeper" 2>/dev/null
        { wait "$sleeper"; } 2>/dev/null
    fi
    run_pid=
    return "$status"
}

# run_mode NAME MODE FILE SIZE RATE: prints a summary line into $tmp/summary, returns 1 on failure.
run_mode() {
    local name=$1 mode=$2 file=$3 size=$4 rate=$5
    local url="http://127.0.0.1:$NGINX_PORT/$mode/$file"
    local out=$tmp/out-$mode state=$tmp/state-$mode
    local target=$out/$file
    local -a command=("$bin" -d "$out" -o "$file" --state "$state" "$url")
    local landed=0 runs=0 problems=() rc=137 delay left finish_kill="no finish-window kill"
    mkdir -p "$out"

    echo "== $name: $size bytes at $rate B/s per connection, $kills kills"
    local i
    for ((i = 1; i <= kills; i++)); do
        left=$(remaining_ms "$target" "$size" "$rate" "$mode")
        # One kill in four lands within the first 400 ms (start-up, database, probe, connect);
        # the others at a random moment of the transfer. The delays share out what is left, less
        # a reserve for the last runs, so that the data never runs out before the last kill.
        # A run costs more than its delay: nginx lets a new connection have a second's worth
        # of data at once, less the start-up before the first byte; about half a second in all.
        # The hard limit keeps delay and that allowance short of what is left.
        local share=$(((left - 3000) / (kills - i + 1)))
        local span=$((2 * (share - 500)))
        ((span > left - 1500)) && span=$((left - 1500))
        ((span < 50)) && span=50
        if ((RANDOM % 4 == 0)); then
            delay=$((RANDOM % 400))
        else
            delay=$(((RANDOM * 32768 + RANDOM) % span))
        fi
        "${command[@]}" >"$tmp/logs/$mode-$i.log" 2>&1 &
        run_pid=$!
        ((runs++))
        kill_after "$delay"
        rc=$?
        printf '  kill %2d planned at %6s s, with %6s s of transfer left: ' "$i" "$(ms_text "$delay")" "$(ms_text "$left")"
        case $rc in
            137) ((landed++)); echo "killed" ;;
            0) echo "had already finished"; break ;;
            *) echo "exit code $rc"; problems+=("run $runs ended with exit code $rc")
               sed 's/^/    | /' "$tmp/logs/$mode-$i.log" | tail -n 5 ;;
        esac
    done

    if ((rc == 137)); then
        # One more kill aimed at the end: the join, the checks, the rename, the task's last
        # database write. It may come too late; the run then simply finishes.
        "${command[@]}" >"$tmp/logs/$mode-finish.log" 2>&1 &
        run_pid=$!
        ((runs++))
        local polls=0 limit=$(($(remaining_ms "$target" "$size" "$rate" "$mode") / 5 + 4000))
        if [[ $mode == ranges ]]; then
            # The joined file appears when both segments are complete; joining takes tens of
            # milliseconds, then come the rename and the task's last database write.
            while kill -0 "$run_pid" 2>/dev/null && [[ ! -e $target.veltpart ]] && ((polls++ < limit)); do
                sleep 0.005
            done
            kill_after $((RANDOM % 80))
        else
            # One stream ends with a flush, the rename and the database write, all within
            # milliseconds of the last byte. The server paces in bursts a second apart: wait for
            # the last burst, then watch closely for the data to be complete.
            local near=$((size - rate * 3 / 2))
            while kill -0 "$run_pid" 2>/dev/null && (($(size_of "$target.veltpart") < near)) && ((polls++ < limit)); do
                sleep 0.02
            done
            while kill -0 "$run_pid" 2>/dev/null && [[ ! -e $target ]] && (($(size_of "$target.veltpart") < size)) &&
                ((polls++ < limit)); do
                sleep 0.002
            done
            kill_after $((RANDOM % 5))
        fi
        rc=$?
        case $rc in
            137) finish_kill="finish-window kill landed with $(files_in "$out")present"
                 echo "  finish-window kill: killed; ${finish_kill#*with }" ;;
            0) finish_kill="finish-window kill came too late"; echo "  finish-window kill: had already finished" ;;
            *) echo "  finish-window kill: exit code $rc"; problems+=("run $runs ended with exit code $rc")
               sed 's/^/    | /' "$tmp/logs/$mode-finish.log" | tail -n 5 ;;
        esac
    fi

    if ((rc != 0)); then
        # The last run: no kill, only a generous bound.
        local bound=$(($(remaining_ms "$target" "$size" "$rate" "$mode") / 1000 + 60))
        local log=$tmp/logs/$mode-last.log
        timeout -k 5 "$bound" "${command[@]}" >"$log" 2>&1
        rc=$?
        ((runs++))
        echo "  last run: exit code $rc"
        if ((rc == 1)) && [[ -f $target ]] && grep -q "Target already exists" "$log" && ! grep -q " failed: " "$log"; then
            # The kill came after the task was stored as complete: the same command again is a
            # new download onto the existing file and is refused before it starts.
            echo "  (the killed run had already completed the task; the repeat was refused)"
        elif ((rc != 0)); then
            local said
            said=$(grep '^veltridge-get:' "$log" | tail -n 1)
            problems+=("the last run ended with exit code $rc: ${said:-no message}")
            sed 's/^/    | /' "$log" | tail -n 5
        fi
    fi

    local result
    if [[ ! -f $target ]]; then
        result="MISSING"
    elif [[ $(sha256sum <"$target" | cut -d' ' -f1) != "$(sha256sum <"$tmp/www/$mode/$file" | cut -d' ' -f1)" ]]; then
        result="CORRUPT ($(size_of "$target") bytes)"
    else
        result="OK"
    fi
    ((landed < kills)) && problems+=("only $landed of $kills kills landed while the download ran")
    local leftovers
    leftovers=$(find "$out" -mindepth 1 -maxdepth 1 ! -name "$file" -printf '%f ')
    [[ -n $leftovers ]] && echo "  note: left beside the result: $leftovers"

    printf '%-13s kills %2d (%s)  runs %2d  result %s\n' "$name" "$landed" "$finish_kill" "$runs" "$result" >>"$tmp/summary"
    local problem
    for problem in "${problems[@]}"; do
        echo "              problem: $problem" >>"$tmp/summary"
    done
    [[ $result == OK && ${#problems[@]} -eq 0 ]]
}

echo "seed $seed (VELTRIDGE_CRASH_SEED=$seed repeats these moments)"
head -c "$single_size" /dev/urandom >"$tmp/www/single/single.bin" &&
    head -c "$ranges_size" /dev/urandom >"$tmp/www/ranges/ranges.bin" || exit 1
NGINX_LIFETIME=900 nginx_start "$tmp/nginx" "root \"$tmp/www\";
        location /single/ { limit_rate $single_rate; }
        location /ranges/ { limit_rate $ranges_rate; }" "\"$tmp/nginx/access.log\"" || exit 1

failed=0
modes=${VELTRIDGE_CRASH_MODES:-single ranges}
[[ $modes == *single* ]] && { run_mode single-stream single single.bin "$single_size" "$single_rate" || failed=1; }
[[ $modes == *ranges* ]] && { run_mode two-range ranges ranges.bin "$ranges_size" "$ranges_rate" || failed=1; }

echo
echo "Summary (SIGKILL at random moments, then the same command until it finishes):"
cat "$tmp/summary"
exit $failed
