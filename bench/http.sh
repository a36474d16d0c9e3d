#!/usr/bin/env bash
# HTTP engines next to reference tools: wall time, CPU time (user+sys) and peak memory of
# veltridge-get, curl, wget and aria2c, downloading from a private nginx on loopback into a
# tmpfs folder, side by side in several rounds. Prints the medians, the ratios us/peer and the
# goals. A benchmark, not a test: missed goals are reported, failed downloads make it exit 1.
#
#   bench/http.sh [--rounds N] [--bin PATH] [--cases two-range,single,many] [--dir FOLDER]
#
# Cases:
#   two-range  a 1 GiB file from a location that honours ranges: veltridge-get (two segments)
#              vs aria2c -x2 -s2 and vs curl
#   single     the same file from a location that ignores ranges (max_ranges 0), so our probe
#              falls back to one stream: veltridge-get vs curl and wget
#   many       500 files of 100 KiB, 8 at a time: veltridge-get -j 8 vs aria2c -j 8 -i LIST
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/lib/nginx.sh"
source "$root/bench/lib/measure.sh"

rounds=${ROUNDS:-3}
bin=${VELTRIDGE_GET:-}
cases="two-range single many"
work_parent=/dev/shm

usage() {
    sed -n '2,15s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    echo "Defaults: 3 rounds (or \$ROUNDS), build/cli/veltridge-get (built when missing), all cases, /dev/shm."
}

while (($#)); do
    case $1 in
        --rounds) rounds=${2:-}; shift 2 || exit 2 ;;
        --bin) bin=${2:-}; shift 2 || exit 2 ;;
        --cases) cases=${2//,/ }; shift 2 || exit 2 ;;
        --dir) work_parent=${2:-}; shift 2 || exit 2 ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
if [[ ! $rounds =~ ^[0-9]+$ ]] || ((rounds < 1 || rounds > 50)); then
    echo "error: --rounds takes a number from 1 to 50" >&2
    exit 2
fi
for case_name in $cases; do
    [[ $case_name =~ ^(two-range|single|many)$ ]] || { echo "error: unknown case $case_name" >&2; exit 2; }
done

if [[ -z $bin ]]; then
    bin=$root/build/cli/veltridge-get
    if [[ ! -x $bin ]]; then
        echo "building veltridge-get into $root/build ..."
        "$root/scripts/build" "$root/build" || exit 1
    fi
fi
bin=$(realpath "$bin")
[[ -x $bin ]] || { echo "error: $bin is not executable" >&2; exit 1; }
for tool in nginx:"$NGINX_BIN" time:"$MEASURE_TIME" curl wget aria2c; do
    path=${tool#*:}
    command -v "$path" >/dev/null || { echo "error: ${tool%%:*} is missing; scripts/setup-deps installs it" >&2; exit 1; }
done

big_size=$((1024 * 1024 * 1024))
small_count=500
small_size=$((100 * 1024))
run_limit=600 # seconds for any one download; loopback needs a few

[[ -d $work_parent ]] || { echo "error: $work_parent does not exist (tmpfs expected)" >&2; exit 1; }
work=$(mktemp -d "$work_parent/veltridge-bench.XXXXXX") || exit 1
chmod 755 "$work" # nginx may drop to another user when started as root
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    # A forked child that has not yet become its command still carries this trap.
    [[ $BASHPID == "$$" ]] || return 0
    nginx_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Source, one output and a joined file at most at the same time, with room to spare.
avail=$(df -B1 --output=avail "$work" | tail -n 1)
if ((avail < 4 * big_size)); then
    echo "error: $work_parent has $((avail / 1048576)) MiB free; the benchmark needs 4096" >&2
    exit 1
fi

# No user configuration of any tool takes part, and veltridge-get keeps its preferences here.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
mkdir -p "$HOME" "$work/www/small" "$work/logs"

echo "preparing sources in $work ..."
head -c "$big_size" /dev/urandom >"$work/www/big.bin" || exit 1
head -c $((small_count * small_size)) /dev/urandom | (cd "$work/www/small" && split -b "$small_size" -a 3 -d - f) || exit 1
big_sha=$(sha256sum <"$work/www/big.bin" | cut -d' ' -f1)
small_sha=$(cat "$work/www/small"/f* | sha256sum | cut -d' ' -f1)

NGINX_LIFETIME=$((600 + rounds * 600)) nginx_start "$work/nginx" "root \"$work/www\";
        location /plain/ { alias \"$work/www/\"; max_ranges 0; }" || exit 1
base=http://127.0.0.1:$NGINX_PORT
small_links=()
for path in "$work/www/small"/f*; do
    small_links+=("$base/small/${path##*/}")
done
printf '%s\n' "${small_links[@]}" >"$work/small-links.txt"

aria2_common=(--no-conf=true --allow-overwrite=true --auto-file-renaming=false --file-allocation=none
    --console-log-level=warn --summary-interval=0 --download-result=hide)

tools_of() {
    case $1 in
        two-range) echo "veltridge-get aria2c curl" ;;
        single) echo "veltridge-get curl wget" ;;
        many) echo "veltridge-get aria2c" ;;
    esac
}

label_of() {
    case $1/$2 in
        many/veltridge-get) echo "veltridge-get -j 8" ;;
        many/aria2c) echo "aria2c -j 8 -i LIST" ;;
        two-range/aria2c) echo "aria2c -x2 -s2" ;;
        *) echo "$2" ;;
    esac
}

# command_of CASE TOOL OUT STATE: sets the array cmd
command_of() {
    local url=$base/big.bin
    [[ $1 == single ]] && url=$base/plain/big.bin
    case $1/$2 in
        many/veltridge-get) cmd=("$bin" -j 8 -d "$3" --state "$4" "${small_links[@]}") ;;
        many/aria2c) cmd=(aria2c "${aria2_common[@]}" -j 8 -d "$3" -i "$work/small-links.txt") ;;
        */veltridge-get) cmd=("$bin" -d "$3" --state "$4" -o big.bin "$url") ;;
        */aria2c) cmd=(aria2c "${aria2_common[@]}" -x2 -s2 -d "$3" -o big.bin "$url") ;;
        */curl) cmd=(curl -q -sS --fail -o "$3/big.bin" "$url") ;;
        */wget) cmd=(wget --no-config -q -O "$3/big.bin" "$url") ;;
    esac
}

# verify CASE OUT WITH_HASH: a download counts only when every byte arrived.
verify() {
    local out=$2
    if [[ $1 == many ]]; then
        local complete
        complete=$(find "$out" -maxdepth 1 -type f -size "${small_size}c" | wc -l)
        ((complete == small_count)) || { echo "$complete of $small_count files complete"; return 1; }
        if [[ $3 == 1 && $(cat "$out"/f* | sha256sum | cut -d' ' -f1) != "$small_sha" ]]; then
            echo "SHA-256 differs"
            return 1
        fi
    else
        local size
        size=$(stat -c %s "$out/big.bin" 2>/dev/null || echo 0)
        ((size == big_size)) || { echo "$size of $big_size bytes"; return 1; }
        if [[ $3 == 1 && $(sha256sum <"$out/big.bin" | cut -d' ' -f1) != "$big_sha" ]]; then
            echo "SHA-256 differs"
            return 1
        fi
    fi
}

failures=0
# One fresh folder per run, gone before the next: tmpfs holds the source and one result only.
run_one() {
    local case_name=$1 tool=$2 round=$3 with_hash=$4
    local out=$work/out state=$work/state tag=$case_name-$tool-$round
    rm -rf "$out" "$state"
    mkdir -p "$out"
    command_of "$case_name" "$tool" "$out" "$state"
    measure_run "$run_limit" "$work/$tag.time" "$work/logs/$tag.log" "${cmd[@]}"
    local status=$? problem=
    if ((status != 0)); then
        problem="exit code $status"
    else
        problem=$(verify "$case_name" "$out" "$with_hash") || problem=${problem:-incomplete}
    fi
    local wall user sys kib
    read -r wall user sys kib <"$work/$tag.time"
    if [[ -z $problem ]]; then
        echo "$case_name $tool $round $wall $user $sys $kib" >>"$work/results"
        printf '  %-10s %-20s round %d  wall %6.2f s  cpu %6.2f s  peak %7.1f MiB%s\n' "$case_name" \
            "$(label_of "$case_name" "$tool")" "$round" "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
            "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$([[ $with_hash == 1 ]] && echo "  SHA-256 ok")"
    else
        ((failures++))
        printf '  %-10s %-20s round %d  FAILED: %s\n' "$case_name" "$(label_of "$case_name" "$tool")" "$round" "$problem"
        sed 's/^/    | /' "$work/logs/$tag.log" | tail -n 5
    fi
    rm -rf "$out" "$state"
}

# Each tool fetches one small file first: a broken command line shows before the long runs,
# and every program starts from a warm page cache.
echo "warm-up ..."
for tool in veltridge-get aria2c curl wget; do
    out=$work/out
    rm -rf "$out" "$work/state"
    mkdir -p "$out"
    case $tool in
        veltridge-get) cmd=("$bin" -d "$out" --state "$work/state" "${small_links[0]}") ;;
        aria2c) cmd=(aria2c "${aria2_common[@]}" -d "$out" "${small_links[0]}") ;;
        curl) cmd=(curl -q -sS --fail -o "$out/f000" "${small_links[0]}") ;;
        wget) cmd=(wget --no-config -q -O "$out/f000" "${small_links[0]}") ;;
    esac
    if ! "${cmd[@]}" >"$work/logs/warm-up-$tool.log" 2>&1 || ! cmp -s "$out/f000" "$work/www/small/f000"; then
        echo "error: $tool could not fetch a small file from nginx:" >&2
        tail -n 5 "$work/logs/warm-up-$tool.log" >&2
        exit 1
    fi
done
rm -rf "$work/out" "$work/state"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((round = 1; round <= rounds; round++)); do
    echo "round $round of $rounds"
    for case_name in $cases; do
        read -r -a tools <<<"$(tools_of "$case_name")"
        # The order turns from round to round, so no tool always runs first or last.
        for ((i = 0; i < ${#tools[@]}; i++)); do
            tool=${tools[$(((i + round - 1) % ${#tools[@]}))]}
            run_one "$case_name" "$tool" "$round" $((round == 1))
        done
    done
done

title() {
    case $1 in
        two-range) echo "1 GiB, two ranges" ;;
        single) echo "1 GiB, one stream" ;;
        many) echo "500 x 100 KiB, 8 at a time" ;;
    esac
}

echo
echo "Medians of $rounds round(s); loopback nginx $("$NGINX_BIN" -v 2>&1 | sed 's/.*\///') -> tmpfs ($work_parent);" \
    "$(nproc) CPUs, $(uname -r)"
echo "$("$bin" --version), $(curl --version | head -n 1 | cut -d' ' -f1-2), $(wget --version | head -n 1 | cut -d' ' -f1-3)," \
    "$(aria2c --version | head -n 1)"
# Other work on the machine shows in wall times; say how busy it was.
echo "Load average before the rounds: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)."
echo "Ratios are veltridge-get / peer (below 1.00 means we use less)."
echo
printf '%-27s %-20s %8s %8s %9s %8s %8s %8s\n' case tool "wall s" "CPU s" "peak MiB" "wall x" "CPU x" "mem x"
for case_name in $cases; do
    read -r -a tools <<<"$(tools_of "$case_name")"
    us_wall=$(field "$case_name" veltridge-get wall)
    us_cpu=$(field "$case_name" veltridge-get cpu)
    us_mib=$(field "$case_name" veltridge-get mib)
    shown=$(title "$case_name")
    for tool in "${tools[@]}"; do
        wall=$(field "$case_name" "$tool" wall)
        cpu=$(field "$case_name" "$tool" cpu)
        mib=$(field "$case_name" "$tool" mib)
        if [[ $tool == veltridge-get ]]; then
            rw="" rc="" rm=""
        else
            rw=$(ratio "$us_wall" "$wall") rc=$(ratio "$us_cpu" "$cpu") rm=$(ratio "$us_mib" "$mib")
        fi
        printf '%-27s %-20s %8s %8s %9s %8s %8s %8s\n' "$shown" "$(label_of "$case_name" "$tool")" \
            "$(num "$wall")" "$(num "$cpu")" "$(num "$mib" 1)" "$rw" "$rc" "$rm"
        shown=""
    done
done

echo
echo "Goals"
as_ratio() {
    [[ $1 == - ]] && echo "-" || echo "${1}x"
}
goal_line() { # what, measured, goal, verdict
    printf '  %-46s %-24s %-12s %s\n' "$1" "$2" "$3" "$4"
}
verdict() { # A OP B
    if [[ $1 == - || $3 == - ]]; then echo "not measured"; elif compare "$1" "$2" "$3"; then echo "met"; else echo "MISSED"; fi
}
for case_name in $cases; do
    case $case_name in
        two-range)
            r=$(ratio "$(field two-range veltridge-get wall)" "$(field two-range aria2c wall)")
            goal_line "two-range wall time vs aria2c -x2 -s2" "$(as_ratio "$r")" "<= 1.00x" "$(verdict "$r" "<=" 1.00)"
            ;;
        single)
            r=$(ratio "$(field single veltridge-get wall)" "$(field single curl wall)")
            goal_line "single-stream wall time vs curl" "$(as_ratio "$r")" "<= 1.00x" "$(verdict "$r" "<=" 1.00)"
            ;;
        many)
            r=$(ratio "$(field many veltridge-get wall)" "$(field many aria2c wall)")
            goal_line "500 small files wall time vs aria2c -j 8" "$(as_ratio "$r")" "<= 1.50x" "$(verdict "$r" "<=" 1.50)"
            ;;
    esac
done
for case_name in $cases; do
    [[ $case_name == many ]] && continue
    us=$(field "$case_name" veltridge-get cpu) peer=$(field "$case_name" curl cpu)
    r=$(ratio "$us" "$peer")
    # Both files are exactly 1 GiB, so CPU seconds are CPU seconds per GiB.
    goal_line "CPU per GiB vs curl, $case_name" "$(num "$us") vs $(num "$peer") s = $(as_ratio "$r")" "<= 1.20x" "$(verdict "$r" "<=" 1.20)"
done
for case_name in $cases; do
    [[ $case_name == many ]] && continue
    mib=$(field "$case_name" veltridge-get mib)
    goal_line "peak memory, 1 GiB $case_name" "$(num "$mib" 1) MiB" "< 64 MiB" "$(verdict "$mib" "<" 64)"
done

if ((failures > 0)); then
    echo
    echo "$failures download(s) failed or came out incomplete; their rounds are left out of the medians."
    exit 1
fi
