# shellcheck shell=bash
# A private nginx on a free loopback port, for the bench/ scripts and the crash-safety test.
# Source it, then:
#   nginx_start FOLDER 'SERVER DIRECTIVES' [ACCESS_LOG]   # sets NGINX_PORT and NGINX_PID
#   nginx_stop                                            # safe to call more than once
# FOLDER holds the configuration, logs, pid and temp files; nothing is written elsewhere.
# The directives go inside the server block, after its listen line; NGINX_HTTP_DIRECTIVES, when
# set, go into the http block (for what only belongs there, such as limit_req_zone). nginx ends
# by itself after NGINX_LIFETIME seconds (default 3600), should its caller die without stopping it.

NGINX_BIN=${NGINX_BIN:-/usr/sbin/nginx}
NGINX_PID=
# shellcheck disable=SC2034 # read by the scripts that source this file
NGINX_PORT=

_nginx_config() {
    local folder=$1 port=$2 directives=$3 access=$4
    cat <<EOF
daemon off;
master_process off;
worker_processes 1;
pid "$folder/nginx.pid";
error_log "$folder/error.log" warn;
events { worker_connections 512; }
http {
    access_log $access;
    client_body_temp_path "$folder/temp/body";
    proxy_temp_path "$folder/temp/proxy";
    fastcgi_temp_path "$folder/temp/fastcgi";
    uwsgi_temp_path "$folder/temp/uwsgi";
    scgi_temp_path "$folder/temp/scgi";
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 30s;
    keepalive_requests 100000;
    ${NGINX_HTTP_DIRECTIVES:-}
    server {
        listen 127.0.0.1:$port;
        $directives
    }
}
EOF
}

_nginx_port_answers() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits up to 5 s for nginx to accept connections; fails early if it has exited.
_nginx_wait_ready() {
    local port=$1 i
    for ((i = 0; i < 100; i++)); do
        kill -0 "$NGINX_PID" 2>/dev/null || return 1
        if _nginx_port_answers "$port"; then
            # A failed bind ends nginx within milliseconds; make sure it was not someone else.
            sleep 0.05
            kill -0 "$NGINX_PID" 2>/dev/null
            return
        fi
        sleep 0.05
    done
    return 1
}

nginx_start() {
    local folder=$1 directives=$2 access=${3:-off}
    if [[ ! -x $NGINX_BIN ]]; then
        echo "error: $NGINX_BIN is not installed (scripts/setup-deps installs nginx)" >&2
        return 1
    fi
    mkdir -p "$folder/temp" || return 1
    local attempt port
    for ((attempt = 0; attempt < 8; attempt++)); do
        # Below the kernel's ephemeral range, so outgoing connections do not hold it. SRANDOM
        # keeps the choice apart from a caller's seeded RANDOM.
        port=$((20000 + ${SRANDOM:-$RANDOM} % 12000))
        _nginx_port_answers "$port" && continue
        _nginx_config "$folder" "$port" "$directives" "$access" >"$folder/nginx.conf" || return 1
        : >"$folder/error.log"
        # timeout passes our TERM on to nginx, so NGINX_PID stands for both.
        timeout -k 5 "${NGINX_LIFETIME:-3600}" "$NGINX_BIN" -p "$folder" -c "$folder/nginx.conf" -e "$folder/error.log" \
            </dev/null >"$folder/nginx.out" 2>&1 &
        NGINX_PID=$!
        if _nginx_wait_ready "$port"; then
            NGINX_PORT=$port
            return 0
        fi
        nginx_stop
        grep -qs "Address already in use" "$folder/error.log" "$folder/nginx.out" || break
    done
    echo "error: nginx did not start:" >&2
    tail -n 20 "$folder/nginx.out" "$folder/error.log" >&2
    return 1
}

nginx_stop() {
    [[ -n $NGINX_PID ]] || return 0
    local i
    if kill -0 "$NGINX_PID" 2>/dev/null; then
        kill -TERM "$NGINX_PID" 2>/dev/null
        for ((i = 0; i < 50; i++)); do
            kill -0 "$NGINX_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$NGINX_PID" 2>/dev/null
    fi
    wait "$NGINX_PID" 2>/dev/null
    NGINX_PID=
    # shellcheck disable=SC2034
    NGINX_PORT=
}
