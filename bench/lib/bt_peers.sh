# shellcheck shell=bash
# A BitTorrent seed (tests/fixtures/bt_seed.py on python3-libtorrent) and a tracker (opentracker)
# on loopback, for the bench/ scripts. Source it, then:
#   bt_tracker_start FOLDER                 # sets BT_TRACKER_URL (http://127.0.0.1:PORT/announce)
#   bt_seed_start NAME FOLDER DATA [SEED OPTIONS...]
#                                           # seeds DATA; sets BT_SEED_MAGNET[NAME],
#                                           # BT_SEED_HASH[NAME] and BT_SEED_TORRENT[NAME]
#   bt_tracker_register NAME                # lets the tracker serve the seed's torrent and waits
#                                           # until it counts the seed
#   bt_peers_stop                           # stops all of them; safe to call more than once
# With a tracker started first, seeds announce to it and their magnet links carry it (tr=)
# beside the seed's own address (x.pe=), so that clients that ignore x.pe find the seed too.
# Everything ends with the shell that started it.

BT_PYTHON=${BT_PYTHON:-/usr/bin/python3}
BT_TRACKER_URL=
# shellcheck disable=SC2034 # read by the scripts that source this file
declare -A BT_SEED_MAGNET=() BT_SEED_HASH=() BT_SEED_TORRENT=() _bt_seed_pid=() _bt_seed_fd=()
_bt_tracker_pid=
_bt_tracker_folder=
_bt_tracker_port=
_bt_seed_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/fixtures" && pwd)/bt_seed.py

# An unused TCP and UDP port on loopback, as seen now.
_bt_free_port() {
    "$BT_PYTHON" - <<'PY'
import socket
while True:
    with socket.socket() as tcp:
        tcp.bind(("127.0.0.1", 0))
        port = tcp.getsockname()[1]
        try:
            with socket.socket(type=socket.SOCK_DGRAM) as udp:
                udp.bind(("127.0.0.1", port))
        except OSError:
            continue
        print(port)
        break
PY
}

# GET PATH from the tracker; prints the body.
_bt_tracker_get() {
    curl -q -s --max-time 2 "http://127.0.0.1:$_bt_tracker_port$1"
}

bt_tracker_start() {
    local folder=$1 attempt i
    [[ -x /usr/bin/opentracker ]] || { echo "error: opentracker is missing; scripts/setup-deps installs it" >&2; return 1; }
    mkdir -p "$folder"
    # Started as root it continues as "nobody" inside its folder, which must stay readable.
    chmod 755 "$folder"
    : >"$folder/whitelist"
    chmod 644 "$folder/whitelist"
    _bt_tracker_folder=$folder
    for ((attempt = 0; attempt < 5; attempt++)); do
        _bt_tracker_port=$(_bt_free_port)
        /usr/bin/opentracker -i 127.0.0.1 -p "$_bt_tracker_port" -P "$_bt_tracker_port" -d "$folder" \
            -w whitelist >"$folder/tracker.log" 2>&1 &
        _bt_tracker_pid=$!
        for ((i = 0; i < 500; i++)); do
            if [[ $(_bt_tracker_get /scrape) == "d5:filesdee" ]]; then
                BT_TRACKER_URL=http://127.0.0.1:$_bt_tracker_port/announce
                return 0
            fi
            kill -0 "$_bt_tracker_pid" 2>/dev/null || break
            sleep 0.02
        done
        kill -TERM "$_bt_tracker_pid" 2>/dev/null
        wait "$_bt_tracker_pid" 2>/dev/null
    done
    echo "error: opentracker did not start:" >&2
    tail -n 5 "$folder/tracker.log" >&2
    return 1
}

bt_seed_start() {
    local name=$1 folder=$2 data=$3 i word hash magnet fd
    shift 3
    mkdir -p "$folder"
    rm -f "$folder/commands"
    mkfifo "$folder/commands"
    local tracker=()
    [[ -n $BT_TRACKER_URL ]] && tracker=(--tracker "$BT_TRACKER_URL" --v1-only)
    "$BT_PYTHON" "$_bt_seed_script" --data "$data" --torrent-out "$folder/seed.torrent" "${tracker[@]}" "$@" \
        <"$folder/commands" >"$folder/seed.out" 2>"$folder/seed.err" &
    _bt_seed_pid[$name]=$!
    # The seed's commands come through this descriptor; it stops when it is closed.
    exec {fd}>"$folder/commands"
    _bt_seed_fd[$name]=$fd
    # Hashing 1 GiB takes a while on a loaded machine.
    for ((i = 0; i < 6000; i++)); do
        if read -r word _ hash magnet 2>/dev/null <"$folder/seed.out" && [[ $word == ready && -n $magnet ]]; then
            # shellcheck disable=SC2034 # read by the scripts that source this file
            BT_SEED_MAGNET[$name]=$magnet
            BT_SEED_HASH[$name]=$hash
            # shellcheck disable=SC2034 # read by the scripts that source this file
            BT_SEED_TORRENT[$name]=$folder/seed.torrent
            return 0
        fi
        kill -0 "${_bt_seed_pid[$name]}" 2>/dev/null || break
        sleep 0.05
    done
    echo "error: the BitTorrent seed did not start (scripts/setup-deps installs python3-libtorrent):" >&2
    tail -n 5 "$folder/seed.err" >&2
    return 1
}

bt_tracker_register() {
    local name=$1 hash=${BT_SEED_HASH[$1]} encoded attempt i
    echo "$hash" >>"$_bt_tracker_folder/whitelist"
    kill -HUP "$_bt_tracker_pid"
    # shellcheck disable=SC2001 # every pair of hex digits becomes %XY
    encoded=$(sed 's/../%&/g' <<<"$hash")
    for ((attempt = 0; attempt < 20; attempt++)); do
        echo reannounce >&"${_bt_seed_fd[$name]}"
        for ((i = 0; i < 30; i++)); do
            [[ $(_bt_tracker_get "/scrape?info_hash=$encoded") == *8:completei1e* ]] && return 0
            sleep 0.1
        done
    done
    echo "error: the seed never registered with the tracker" >&2
    return 1
}

bt_peers_stop() {
    local name fd
    for name in "${!_bt_seed_pid[@]}"; do
        fd=${_bt_seed_fd[$name]}
        exec {fd}>&-
        kill -TERM "${_bt_seed_pid[$name]}" 2>/dev/null
        wait "${_bt_seed_pid[$name]}" 2>/dev/null
        unset "_bt_seed_pid[$name]"
    done
    if [[ -n $_bt_tracker_pid ]]; then
        kill -TERM "$_bt_tracker_pid" 2>/dev/null
        wait "$_bt_tracker_pid" 2>/dev/null
        _bt_tracker_pid=
    fi
}
