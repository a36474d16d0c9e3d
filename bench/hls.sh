#!/usr/bin/env bash
# HLS engine next to ffmpeg: wall time, CPU time (user+sys) and peak memory of downloading one
# VOD stream of 1,000 segments of about 200 KiB from a private nginx on loopback, once into a
# tmpfs folder and once onto the disk, side by side in several rounds. Prints the medians, the
# ratios us/ffmpeg, what making the data durable costs us on the disk, and the goals with
# whether each is met: wall time into tmpfs at most 1.00x ffmpeg's, onto the disk at most 2.00x.
# A benchmark, not a test: missed goals are reported, failed or incomplete downloads make it
# exit 1.
#
#   bench/hls.sh [--rounds N] [--bin PATH] [--segments N] [--disk FOLDER]
#
#   --rounds N    rounds per place and tool (default 3, or $ROUNDS)
#   --bin PATH    veltridge-get to measure (default build/cli/veltridge-get, built when missing)
#   --segments N  segments in the stream (default 1000)
#   --disk FOLDER parent of the on-disk output folder (default /var/tmp; must not be tmpfs)
#
# The stream: ffmpeg's HLS reader has to demux what it copies, so the segments cannot be plain
# random bytes. They are real MPEG-TS holding a noise picture encoded at a constant 1.6 Mbit/s:
# as incompressible as random bytes, one second and about 200 KiB per segment. The playlist is
# written here. What is measured is the transfer; nothing is decoded.
#
# Commands: veltridge-get -d OUT --state FRESH -o out.ts URL;
#           ffmpeg -i URL -c copy -f mpegts out.ts.
# ffmpeg leaves its output in the page cache; we sync ours to the disk before the final rename
# (and in groups while it runs, so that a crash loses at most about a second of segments).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/lib/nginx.sh"
source "$root/bench/lib/measure.sh"

rounds=${ROUNDS:-3}
bin=${VELTRIDGE_GET:-}
segments=1000
disk_parent=/var/tmp
tmpfs_parent=/dev/shm

usage() {
    sed -n '2,/^set -uo/s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

while (($#)); do
    case $1 in
        --rounds) rounds=${2:-}; shift 2 || exit 2 ;;
        --bin) bin=${2:-}; shift 2 || exit 2 ;;
        --segments) segments=${2:-}; shift 2 || exit 2 ;;
        --disk) disk_parent=${2:-}; shift 2 || exit 2 ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
if [[ ! $rounds =~ ^[0-9]+$ ]] || ((rounds < 1 || rounds > 50)); then
    echo "error: --rounds takes a number from 1 to 50" >&2
    exit 2
fi
if [[ ! $segments =~ ^[0-9]+$ ]] || ((segments < 3 || segments > 10000)); then
    echo "error: --segments takes a number from 3 to 10000" >&2
    exit 2
fi
for place in "$tmpfs_parent:tmpfs" "$disk_parent:disk"; do
    folder=${place%:*}
    [[ -d $folder ]] || { echo "error: $folder does not exist" >&2; exit 1; }
    type=$(stat -f -c %T "$folder")
    if [[ ${place##*:} == tmpfs && $type != tmpfs ]]; then
        echo "error: $folder is $type, not tmpfs" >&2
        exit 1
    fi
    if [[ ${place##*:} == disk && ($type == tmpfs || $type == ramfs) ]]; then
        echo "error: $folder is $type; give an on-disk folder with --disk" >&2
        exit 1
    fi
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
for tool in nginx:"$NGINX_BIN" time:"$MEASURE_TIME" ffmpeg ffprobe; do
    path=${tool#*:}
    command -v "$path" >/dev/null || { echo "error: ${tool%%:*} is missing; scripts/setup-deps installs it" >&2; exit 1; }
done

tools=(veltridge-get ffmpeg)

run_limit=600 # seconds for any one download; loopback needs a few
segment_seconds=1
bitrate=1600k # 200 KiB per one-second segment

work=$(mktemp -d "$tmpfs_parent/veltridge-hls-bench.XXXXXX") || exit 1
disk_work=$(mktemp -d "$disk_parent/veltridge-hls-bench.XXXXXX") || { rm -rf "$work"; exit 1; }
chmod 755 "$work" # nginx may drop to another user when started as root
cleanup() {
    # A forked child that has not yet become its command still carries this trap.
    [[ $BASHPID == "$$" ]] || return 0
    nginx_stop
    rm -rf "$work" "$disk_work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# No user configuration of any tool takes part, and veltridge-get keeps its preferences here.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
mkdir -p "$HOME" "$work/www/stream" "$work/logs"

echo "encoding $segments segments of $segment_seconds s at $bitrate bit/s into $work ..."
# Five frames a second, a key frame every second; one frame short of the full length, because
# the segmenter would otherwise open one more segment for the very last frame.
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi \
    -i "color=c=gray:s=320x240:r=5,noise=alls=100:allf=t+u" -frames:v $((segments * segment_seconds * 5 - 1)) \
    -c:v mpeg2video -g $((5 * segment_seconds)) -b:v $bitrate -minrate $bitrate -maxrate $bitrate -bufsize 400k \
    -f segment -segment_time $segment_seconds -segment_format mpegts -reset_timestamps 0 \
    "$work/www/stream/s%05d.ts" || { echo "error: ffmpeg could not make the stream" >&2; exit 1; }
made=$(find "$work/www/stream" -name 's*.ts' | wc -l)
if ((made != segments)); then
    echo "error: ffmpeg made $made segments, not $segments" >&2
    exit 1
fi
write_playlist() { # FILE COUNT
    {
        printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n' \
            $((segment_seconds + 1))
        local i
        for ((i = 0; i < $2; i++)); do
            printf '#EXTINF:%d.000000,\ns%05d.ts\n' "$segment_seconds" "$i"
        done
        printf '#EXT-X-ENDLIST\n'
    } >"$1"
}
write_playlist "$work/www/stream/index.m3u8" "$segments"
write_playlist "$work/www/stream/warm-up.m3u8" 3
total_size=$(cat "$work/www/stream"/s*.ts | wc -c)
total_sha=$(cat "$work/www/stream"/s*.ts | sha256sum | cut -d' ' -f1)
warm_size=$(cat "$work/www/stream"/s0000[0-2].ts | wc -c)

nginx_start "$work/nginx" "root \"$work/www\";" || exit 1
url=http://127.0.0.1:$NGINX_PORT/stream/index.m3u8
warm_url=http://127.0.0.1:$NGINX_PORT/stream/warm-up.m3u8

# command_of TOOL OUT STATE URL: sets the array cmd
command_of() {
    case $1 in
        veltridge-get) cmd=("$bin" -d "$2" --state "$3" -o out.ts "$4") ;;
        ffmpeg) cmd=(ffmpeg -nostdin -hide_banner -loglevel error -i "$4" -c copy -f mpegts "$2/out.ts") ;;
    esac
}

# verify TOOL OUT EXPECTED_SIZE WITH_HASH: a download counts only when all of it arrived.
# veltridge-get joins the segments as they are; ffmpeg remuxes, so its output is checked for a
# size close to the source and the full duration.
verify() {
    local out=$2/out.ts size
    size=$(stat -c %s "$out" 2>/dev/null || echo 0)
    if [[ $1 == ffmpeg ]]; then
        ((size * 10 >= $3 * 9)) || { echo "$size bytes for $3 bytes of segments"; return 1; }
        if [[ $4 == 1 ]]; then
            local duration expected=$(($3 == warm_size ? 3 * segment_seconds : segments * segment_seconds))
            duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out" 2>/dev/null)
            awk -v d="${duration:-0}" -v e="$expected" 'BEGIN { exit !(d >= e - 1.5 && d <= e + 1.5) }' ||
                { echo "ffprobe reads ${duration:-nothing} s, not $expected s"; return 1; }
        fi
        return 0
    fi
    ((size == $3)) || { echo "$size of $3 bytes"; return 1; }
    if [[ $4 == 1 && $3 == "$total_size" && $(sha256sum <"$out" | cut -d' ' -f1) != "$total_sha" ]]; then
        echo "SHA-256 differs from the joined segments"
        return 1
    fi
}

# Each tool fetches a three-segment stream first: a broken command line shows before the long
# runs, and every program starts from a warm page cache.
echo "warm-up ..."
for tool in "${tools[@]}"; do
    out=$work/out
    rm -rf "$out" "$work/state"
    mkdir -p "$out"
    command_of "$tool" "$out" "$work/state" "$warm_url"
    problem=
    if ! "${cmd[@]}" >"$work/logs/warm-up-$tool.log" 2>&1; then
        problem="exit code $?"
    else
        problem=$(verify "$tool" "$out" "$warm_size" 1)
    fi
    if [[ -n $problem ]]; then
        echo "error: $tool could not fetch a short stream from nginx: $problem" >&2
        tail -n 5 "$work/logs/warm-up-$tool.log" >&2
        exit 1
    fi
done
rm -rf "$work/out" "$work/state"

failures=0
# One fresh output folder and a fresh veltridge-get state per run, on the medium measured.
run_one() {
    local place=$1 tool=$2 round=$3 with_hash=$4 base
    [[ $place == tmpfs ]] && base=$work || base=$disk_work
    local out=$base/out state=$base/state tag=$place-$tool-$round
    rm -rf "$out" "$state"
    mkdir -p "$out"
    # Dirty pages of an earlier run must not be written back during this one.
    sync
    command_of "$tool" "$out" "$state" "$url"
    measure_run "$run_limit" "$work/$tag.time" "$work/logs/$tag.log" "${cmd[@]}"
    local status=$? problem=
    if ((status != 0)); then
        problem="exit code $status"
    else
        problem=$(verify "$tool" "$out" "$total_size" "$with_hash") || problem=${problem:-incomplete}
    fi
    local wall user sys kib
    read -r wall user sys kib <"$work/$tag.time"
    if [[ -z $problem ]]; then
        echo "$place $tool $round $wall $user $sys $kib" >>"$work/results"
        printf '  %-6s %-14s round %d  wall %6.2f s  cpu %6.2f s  peak %7.1f MiB%s\n' "$place" "$tool" "$round" \
            "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
            "$([[ $with_hash == 1 ]] && echo "  verified")"
    else
        ((failures++))
        printf '  %-6s %-14s round %d  FAILED: %s\n' "$place" "$tool" "$round" "$problem"
        sed 's/^/    | /' "$work/logs/$tag.log" | tail -n 5
    fi
    rm -rf "$out" "$state"
}

for ((round = 1; round <= rounds; round++)); do
    echo "round $round of $rounds"
    for place in tmpfs disk; do
        # The order turns from round to round, so no tool always runs first or last.
        for ((i = 0; i < ${#tools[@]}; i++)); do
            run_one "$place" "${tools[$(((i + round - 1) % ${#tools[@]}))]}" "$round" $((round == 1))
        done
    done
done

describe() {
    case $1 in
        tmpfs) echo "into tmpfs ($tmpfs_parent)" ;;
        disk) echo "onto disk ($disk_parent, $(stat -f -c %T "$disk_parent"))" ;;
    esac
}

echo
echo "Medians of $rounds round(s); $segments segments, $((total_size / 1024 / 1024)) MiB in all" \
    "($((total_size / segments / 1024)) KiB per segment), from loopback nginx $("$NGINX_BIN" -v 2>&1 | sed 's/.*\///');" \
    "$(nproc) CPUs, $(uname -r)"
echo "$("$bin" --version), $(ffmpeg -version | head -n 1 | cut -d' ' -f1-3)"
echo "Ratios are veltridge-get / ffmpeg (below 1.00 means we take less)."
echo
printf '%-34s %-14s %8s %8s %9s %8s %8s\n' where tool "wall s" "CPU s" "peak MiB" "wall x" "CPU x"
for place in tmpfs disk; do
    us_wall=$(field "$place" veltridge-get wall)
    us_cpu=$(field "$place" veltridge-get cpu)
    shown=$(describe "$place")
    for tool in "${tools[@]}"; do
        wall=$(field "$place" "$tool" wall)
        cpu=$(field "$place" "$tool" cpu)
        if [[ $tool == veltridge-get ]]; then
            rw="" rc=""
        else
            rw=$(ratio "$us_wall" "$wall") rc=$(ratio "$us_cpu" "$cpu")
        fi
        printf '%-34s %-14s %8s %8s %9s %8s %8s\n' "$shown" "$tool" "$(num "$wall")" "$(num "$cpu")" \
            "$(num "$(field "$place" "$tool" mib)" 1)" "$rw" "$rc"
        shown=""
    done
done

echo
echo "Goals"
goal_line() {
    printf '  %-48s %-26s %-10s %s\n' "$1" "$2" "$3" "$4"
}
verdict() { # A OP B
    if [[ $1 == - || $3 == - ]]; then echo "not measured"; elif compare "$1" "$2" "$3"; then echo "met"; else echo "MISSED"; fi
}
tmpfs_ratio=$(ratio "$(field tmpfs veltridge-get wall)" "$(field tmpfs ffmpeg wall)")
disk_ratio=$(ratio "$(field disk veltridge-get wall)" "$(field disk ffmpeg wall)")
goal_line "wall time into tmpfs vs ffmpeg -c copy" "${tmpfs_ratio}x" "<= 1.00x" "$(verdict "$tmpfs_ratio" "<=" 1.00)"
goal_line "wall time onto disk vs ffmpeg -c copy" "${disk_ratio}x" "<= 2.00x" "$(verdict "$disk_ratio" "<=" 2.00)"
us_tmpfs=$(field tmpfs veltridge-get wall)
us_disk=$(field disk veltridge-get wall)
if [[ $us_tmpfs != - && $us_disk != - ]]; then
    # ffmpeg leaves its output in the page cache; we sync ours in groups while it runs and
    # once more before the rename, so a crash loses at most about a second of segments.
    flush=$(awk -v d="$us_disk" -v t="$us_tmpfs" 'BEGIN { printf "%.2f", d - t }')
    per=$(awk -v d="$us_disk" -v t="$us_tmpfs" -v n="$segments" 'BEGIN { printf "%.1f", (d - t) * 1000 / n }')
    echo "  cost of making the data durable on the disk: ${flush} s over $segments segments, ${per} ms per segment" \
        "(our disk time minus our tmpfs time)"
fi

if ((failures > 0)); then
    echo
    echo "$failures download(s) failed or came out incomplete; their rounds are left out of the medians."
    exit 1
fi
