# shellcheck shell=bash
# A private FTP server (tests/fixtures/ftp_server.py on pyftpdlib) on a loopback port that the
# server picks itself, for the bench/ scripts and the crash-safety test. Source it, then:
#   ftp_server_start FOLDER ROOT [SERVER OPTIONS...]   # sets FTP_PORT and FTP_PID
#   ftp_server_stop                                    # safe to call more than once
# FOLDER receives the server's log and output; ROOT is the folder it serves. The options are
# the server's own (--anonymous, --user NAME, --rate BYTES_PER_SECOND, --mode ...). The server
# ends with the shell that started it.

FTP_PYTHON=${FTP_PYTHON:-/usr/bin/python3}
FTP_PID=
# shellcheck disable=SC2034 # read by the scripts that source this file
FTP_PORT=
_ftp_server_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/fixtures" && pwd)/ftp_server.py

# Starts the server and waits up to 10 s for its "listening PORT" line.
ftp_server_start() {
    local folder=$1 root=$2 i word port
    shift 2
    mkdir -p "$folder"
    "$FTP_PYTHON" "$_ftp_server_script" --root "$root" --log "$folder/server.log" "$@" \
        >"$folder/server.out" 2>"$folder/server.err" &
    FTP_PID=$!
    for ((i = 0; i < 500; i++)); do
        if read -r word port 2>/dev/null <"$folder/server.out" && [[ $word == listening && -n $port ]]; then
            FTP_PORT=$port
            return 0
        fi
        kill -0 "$FTP_PID" 2>/dev/null || break
        sleep 0.02
    done
    echo "error: the FTP server did not start (scripts/setup-deps installs python3-pyftpdlib):" >&2
    tail -n 5 "$folder/server.err" >&2
    ftp_server_stop
    return 1
}

ftp_server_stop() {
    [[ -n $FTP_PID ]] || return 0
    kill -TERM "$FTP_PID" 2>/dev/null
    wait "$FTP_PID" 2>/dev/null
    FTP_PID=
}
