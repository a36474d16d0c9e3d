#!/usr/bin/env bash
# FTP engine next to plain curl: wall time, CPU time (user+sys, for veltridge-get including the
# curl it runs) and peak memory, downloading one 1 GiB file from a private FTP server
# (pyftpdlib, plain FTP, anonymous) on loopback into a tmpfs folder, side by side in several
# rounds. Prints the medians, the ratios us/curl and the goal. A benchmark, not a test: a missed
# goal is reported, a failed download makes it exit 1.
#
#   bench/ftp.sh [--rounds N] [--bin PATH] [--dir FOLDER]
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/lib/ftp_server.sh"
source "$root/bench/lib/measure.sh"

rounds=${ROUNDS:-3}
bin=${VELTRIDGE_GET:-}
work_parent=/dev/shm

usage() {
    sed -n '2,8s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    echo "Defaults: 3 rounds (or \$ROUNDS), build/cli/veltridge-get (built when missing), /dev/shm."
}

while (($#)); do
    case $1 in
        --rounds) rounds=${2:-}; shift 2 || exit 2 ;;
        --bin) bin=${2:-}; shift 2 || exit 2 ;;
        --dir) work_parent=${2:-}; shift 2 || exit 2 ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
if [[ ! $rounds =~ ^[0-9]+$ ]] || ((rounds < 1 || rounds > 50)); then
    echo "error: --rounds takes a number from 1 to 50" >&2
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
[[ -x $bin ]] || { echo "error: $bin is not executable" >&2; exit 1; }
for tool in python3:"$FTP_PYTHON" time:"$MEASURE_TIME" curl:/usr/bin/curl; do
    path=${tool#*:}
    [[ -x $path ]] || { echo "error: ${tool%%:*} ($path) is missing; scripts/setup-deps installs it" >&2; exit 1; }
done

big_size=$((1024 * 1024 * 1024))
run_limit=600 # seconds for one download; loopback needs a few

[[ -d $work_parent ]] || { echo "error: $work_parent does not exist (tmpfs expected)" >&2; exit 1; }
work=$(mktemp -d "$work_parent/veltridge-ftp-bench.XXXXXX") || exit 1
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    # A forked child that has not yet become its command still carries this trap.
    [[ $BASHPID == "$$" ]] || return 0
    ftp_server_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

avail=$(df -B1 --output=avail "$work" | tail -n 1)
if ((avail < 3 * big_size)); then
    echo "error: $work_parent has $((avail / 1048576)) MiB free; the benchmark needs 3072" >&2
    exit 1
fi

# No user configuration of either tool takes part, and veltridge-get keeps its preferences here.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
mkdir -p "$HOME" "$work/www" "$work/logs"

echo "preparing a 1 GiB source in $work ..."
head -c "$big_size" /dev/urandom >"$work/www/big.bin" || exit 1
head -c 65536 /dev/urandom >"$work/www/small.bin" || exit 1
big_sha=$(sha256sum <"$work/www/big.bin" | cut -d' ' -f1)

ftp_server_start "$work/ftp" "$work/www" --anonymous || exit 1
base=ftp://127.0.0.1:$FTP_PORT

tools=(veltridge-get curl)

# command_of TOOL FILE OUT STATE: sets the array cmd
command_of() {
    case $1 in
        veltridge-get) cmd=("$bin" -d "$3" --state "$4" -o "$2" "$base/$2") ;;
        curl) cmd=(/usr/bin/curl -q -sS --fail -o "$3/$2" "$base/$2") ;;
    esac
}

# Each tool fetches a small file first: a broken command line shows before the long runs.
echo "warm-up ..."
for tool in "${tools[@]}"; do
    rm -rf "$work/out" "$work/state"
    mkdir -p "$work/out"
    command_of "$tool" small.bin "$work/out" "$work/state"
    if ! "${cmd[@]}" >"$work/logs/warm-up-$tool.log" 2>&1 || ! cmp -s "$work/out/small.bin" "$work/www/small.bin"; then
        echo "error: $tool could not fetch a small file from the FTP server:" >&2
        tail -n 5 "$work/logs/warm-up-$tool.log" >&2
        exit 1
    fi
done

failures=0
run_one() {
    local tool=$1 round=$2 with_hash=$3
    local out=$work/out state=$work/state tag=$tool-$round problem=
    rm -rf "$out" "$state"
    mkdir -p "$out"
    command_of "$tool" big.bin "$out" "$state"
    measure_run "$run_limit" "$work/$tag.time" "$work/logs/$tag.log" "${cmd[@]}"
    local status=$?
    if ((status != 0)); then
        problem="exit code $status"
    else
        local size
        size=$(stat -c %s "$out/big.bin" 2>/dev/null || echo 0)
        if ((size != big_size)); then
            problem="$size of $big_size bytes"
        elif [[ $with_hash == 1 && $(sha256sum <"$out/big.bin" | cut -d' ' -f1) != "$big_sha" ]]; then
            problem="SHA-256 differs"
        fi
    fi
    record_round "$tool" "$round" "$work/$tag.time" "$work/logs/$tag.log" "$problem" "$with_hash"
    rm -rf "$out" "$state"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((round = 1; round <= rounds; round++)); do
    echo "round $round of $rounds"
    # The order turns from round to round, so neither tool always runs first.
    for ((i = 0; i < ${#tools[@]}; i++)); do
        run_one "${tools[$(((i + round - 1) % ${#tools[@]}))]}" "$round" $((round == 1))
    done
done

echo
echo "Medians of $rounds round(s); loopback FTP server (pyftpdlib" \
    "$("$FTP_PYTHON" -c 'import pyftpdlib; print(pyftpdlib.__ver__)'), plain FTP) -> tmpfs ($work_parent);" \
    "$(nproc) CPUs, $(uname -r)"
echo "$("$bin" --version), $(/usr/bin/curl --version | head -n 1 | cut -d' ' -f1-2)"
echo "Load average before the rounds: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)."
echo "Ratios are veltridge-get / curl (below 1.00 means we use less)."
echo
printf '%-20s %-14s %8s %8s %9s %8s %8s %8s\n' case tool "wall s" "CPU s" "peak MiB" "wall x" "CPU x" "mem x"
us_wall=$(field veltridge-get wall) us_cpu=$(field veltridge-get cpu) us_mib=$(field veltridge-get mib)
shown="1 GiB over FTP"
for tool in "${tools[@]}"; do
    wall=$(field "$tool" wall) cpu=$(field "$tool" cpu) mib=$(field "$tool" mib)
    if [[ $tool == veltridge-get ]]; then
        rw="" rc="" rm=""
    else
        rw=$(ratio "$us_wall" "$wall") rc=$(ratio "$us_cpu" "$cpu") rm=$(ratio "$us_mib" "$mib")
    fi
    printf '%-20s %-14s %8s %8s %9s %8s %8s %8s\n' "$shown" "$tool" "$(num "$wall")" "$(num "$cpu")" \
        "$(num "$mib" 1)" "$rw" "$rc" "$rm"
    shown=""
done

echo
echo "Goal"
r=$(ratio "$us_wall" "$(field curl wall)")
if [[ $r == - ]]; then
    verdict="not measured"
elif compare "$r" "<=" 1.05; then
    verdict="met"
else
    verdict="MISSED"
fi
printf '  %-46s %-12s %-12s %s\n' "wall time vs plain curl, same server" "${r}x" "<= 1.05x" "$verdict"

if ((failures > 0)); then
    echo
    echo "$failures download(s) failed or came out incomplete; their rounds are left out of the medians."
    exit 1
fi
