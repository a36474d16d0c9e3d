#!/usr/bin/env bash
# BitTorrent next to aria2c: wall time, CPU time (user+sys, for veltridge-get including the
# bt_agent it runs) and peak memory, downloading one 1 GiB single-file torrent by magnet link
# from one libtorrent seed on loopback (tests/fixtures/bt_seed.py) into a tmpfs folder, side by
# side in several rounds. A loopback tracker (opentracker) is in the magnet link beside the
# seed's address, because aria2c does not read x.pe; DHT and local discovery are off for both.
# A third lane runs bt_agent alone with the arguments the engine passes, for its own peak
# memory. Prints the medians, the ratios us/aria2c and the goals. A benchmark, not a test: a
# missed goal is reported, a failed download makes it exit 1.
#
#   bench/bittorrent.sh [--rounds N] [--bin PATH] [--dir FOLDER] [--mib SIZE]
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/lib/bt_peers.sh"
source "$root/bench/lib/measure.sh"

rounds=${ROUNDS:-3}
bin=${VELTRIDGE_GET:-}
work_parent=/dev/shm
mib=1024

usage() {
    sed -n '2,12s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    echo "Defaults: 3 rounds (or \$ROUNDS), build/cli/veltridge-get (built when missing), /dev/shm, 1024 MiB."
}

while (($#)); do
    case $1 in
        --rounds) rounds=${2:-}; shift 2 || exit 2 ;;
        --bin) bin=${2:-}; shift 2 || exit 2 ;;
        --dir) work_parent=${2:-}; shift 2 || exit 2 ;;
        --mib) mib=${2:-}; shift 2 || exit 2 ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
if [[ ! $rounds =~ ^[0-9]+$ ]] || ((rounds < 1 || rounds > 50)); then
    echo "error: --rounds takes a number from 1 to 50" >&2
    exit 2
fi
if [[ ! $mib =~ ^[0-9]+$ ]] || ((mib < 2 || mib > 8192)); then
    echo "error: --mib takes a number from 2 to 8192" >&2
    exit 2
fi

if [[ -z $bin ]]; then
    bin=$root/build/cli/veltridge-get
    if [[ ! -x $bin ]]; then
        echo "building veltridge-get into $root/build ..."
        "$root/scripts/build" "$root/build" || exit 1
    fi
fi
bin=$(realpath "$bin")
agent=$(dirname "$bin")/bt_agent
[[ -x $bin ]] || { echo "error: $bin is not executable" >&2; exit 1; }
[[ -x $agent ]] || { echo "error: $agent is missing (it is built beside veltridge-get)" >&2; exit 1; }
for tool in python3:"$BT_PYTHON" time:"$MEASURE_TIME" aria2c:/usr/bin/aria2c opentracker:/usr/bin/opentracker \
    curl:/usr/bin/curl; do
    path=${tool#*:}
    [[ -x $path ]] || { echo "error: ${tool%%:*} ($path) is missing; scripts/setup-deps installs it" >&2; exit 1; }
done

big_size=$((mib * 1024 * 1024))
run_limit=900 # seconds for one download

[[ -d $work_parent ]] || { echo "error: $work_parent does not exist (tmpfs expected)" >&2; exit 1; }
work=$(mktemp -d "$work_parent/veltridge-bt-bench.XXXXXX") || exit 1
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    # A forked child that has not yet become its command still carries this trap.
    [[ $BASHPID == "$$" ]] || return 0
    exec 9>&- 2>/dev/null
    bt_peers_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

avail=$(df -B1 --output=avail "$work" | tail -n 1)
if ((avail < 3 * big_size)); then
    echo "error: $work_parent has $((avail / 1048576)) MiB free; the benchmark needs $((3 * mib))" >&2
    exit 1
fi

# No user configuration of either tool takes part, and veltridge-get keeps its preferences here.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
# Our worker listens on loopback only, without DHT, local discovery or port mapping.
export VELTRIDGE_BT_LOOPBACK=1
mkdir -p "$HOME" "$work/data" "$work/logs"

echo "preparing a $mib MiB source in $work ..."
head -c "$big_size" /dev/urandom >"$work/data/big.bin" || exit 1
head -c 1048576 /dev/urandom >"$work/data/small.bin" || exit 1
big_sha=$(sha256sum <"$work/data/big.bin" | cut -d' ' -f1)

bt_tracker_start "$work/tracker" || exit 1
echo "seeding (hashing $mib MiB) ..."
for name in small big; do
    bt_seed_start "$name" "$work/seed-$name" "$work/data/$name.bin" || exit 1
    bt_tracker_register "$name" || exit 1
done

# bt_agent stops when its standard input ends: each command reads a pipe that this script
# holds open for writing, and that ends with the script.
mkfifo "$work/hold"
exec 9<>"$work/hold"

tools=(veltridge-get aria2c bt_agent)

# command_of TOOL NAME OUT STATE: sets the array cmd
command_of() {
    local magnet=${BT_SEED_MAGNET[$2]}
    case $1 in
        veltridge-get) cmd=("$bin" -d "$3" --state "$4" -o "$2.bin" "$magnet") ;;
        aria2c) cmd=(/usr/bin/aria2c --no-conf -q --seed-time=0 --enable-dht=false --enable-dht6=false
                     --bt-enable-lpd=false --enable-peer-exchange=false --file-allocation=none
                     --listen-port="$(_bt_free_port)" -d "$3" "$magnet") ;;
        # What the engine passes: the staging folder and the resume file beside the target.
        bt_agent) mkdir -p "$3/$2.bin.veltpart"
                  cmd=("$agent" "$magnet" "$3/$2.bin.veltpart" "$3/$2.bin.veltresume") ;;
    esac
}

# Where a tool leaves the file.
result_of() {
    case $1 in
        bt_agent) echo "$3/$2.bin.veltpart/$2.bin" ;;
        *) echo "$3/$2.bin" ;;
    esac
}

available=()
echo "warm-up ..."
for tool in "${tools[@]}"; do
    rm -rf "$work/out" "$work/state"
    mkdir -p "$work/out"
    command_of "$tool" small "$work/out" "$work/state"
    if "${cmd[@]}" 9>&- <"$work/hold" >"$work/logs/warm-up-$tool.log" 2>&1 &&
        cmp -s "$(result_of "$tool" small "$work/out")" "$work/data/small.bin"; then
        available+=("$tool")
    else
        echo "  $tool could not fetch a small torrent; its lane is left out:"
        tail -n 3 "$work/logs/warm-up-$tool.log" | sed 's/^/    | /'
    fi
done
[[ " ${available[*]} " == *" aria2c "* ]] || { echo "error: the reference (aria2c) failed" >&2; exit 1; }
tools=("${available[@]}")

failures=0
run_one() {
    local tool=$1 round=$2 with_hash=$3
    local out=$work/out state=$work/state tag=$tool-$round problem='' file
    rm -rf "$out" "$state"
    mkdir -p "$out"
    command_of "$tool" big "$out" "$state"
    file=$(result_of "$tool" big "$out")
    measure_run "$run_limit" "$work/$tag.time" "$work/logs/$tag.log" "${cmd[@]}" 9>&- <"$work/hold"
    local status=$?
    if ((status != 0)); then
        problem="exit code $status"
    else
        local size
        size=$(stat -c %s "$file" 2>/dev/null || echo 0)
        if ((size != big_size)); then
            problem="$size of $big_size bytes"
        elif [[ $with_hash == 1 && $(sha256sum <"$file" | cut -d' ' -f1) != "$big_sha" ]]; then
            problem="SHA-256 differs"
        fi
    fi
    record_round "$tool" "$round" "$work/$tag.time" "$work/logs/$tag.log" "$problem" "$with_hash"
    rm -rf "$out" "$state"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((round = 1; round <= rounds; round++)); do
    echo "round $round of $rounds"
    # The order turns from round to round, so that no tool always runs first.
    for ((i = 0; i < ${#tools[@]}; i++)); do
        run_one "${tools[$(((i + round - 1) % ${#tools[@]}))]}" "$round" $((round == 1))
    done
done

echo
echo "Medians of $rounds round(s); one loopback libtorrent seed" \
    "($("$BT_PYTHON" -c 'import libtorrent; print(libtorrent.__version__)')) -> tmpfs ($work_parent);" \
    "$(nproc) CPUs, $(uname -r)"
echo "$("$bin" --version 2>/dev/null | head -n 1), $(/usr/bin/aria2c --version | head -n 1)"
echo "Load average before the rounds: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)."
echo "Ratios are ours / aria2c (below 1.00 means we use less)."
echo
printf '%-20s %-14s %8s %8s %9s %8s %8s %8s\n' case tool "wall s" "CPU s" "peak MiB" "wall x" "CPU x" "mem x"
ref_wall=$(field aria2c wall) ref_cpu=$(field aria2c cpu) ref_mib=$(field aria2c mib)
shown="$mib MiB by magnet"
for tool in "${tools[@]}"; do
    wall=$(field "$tool" wall) cpu=$(field "$tool" cpu) mib=$(field "$tool" mib)
    if [[ $tool == aria2c ]]; then
        rw="" rc="" rm=""
    else
        rw=$(ratio "$wall" "$ref_wall") rc=$(ratio "$cpu" "$ref_cpu") rm=$(ratio "$mib" "$ref_mib")
    fi
    printf '%-20s %-14s %8s %8s %9s %8s %8s %8s\n' "$shown" "$tool" "$(num "$wall")" "$(num "$cpu")" \
        "$(num "$mib" 1)" "$rw" "$rc" "$rm"
    shown=""
done

verdict() {
    if [[ $1 == - ]]; then
        echo "not measured"
    elif compare "$1" "$2" "$3"; then
        echo "met"
    else
        echo "MISSED"
    fi
}

echo
echo "Goals"
r=$(ratio "$(field veltridge-get wall)" "$ref_wall")
printf '  %-46s %-12s %-12s %s\n' "veltridge-get wall time vs aria2c, same seed" "${r}x" "<= 1.00x" "$(verdict "$r" "<=" 1.00)"
m=$(field bt_agent mib)
printf '  %-46s %-12s %-12s %s\n' "bt_agent peak memory, alone" "$(num "$m" 1) MiB" "< 128 MiB" "$(verdict "$m" "<" 128)"

if ((failures > 0)); then
    echo
    echo "$failures download(s) failed or came out incomplete; their rounds are left out of the medians."
    exit 1
fi
