#!/usr/bin/env bash
# The account service under sync load: simulated devices, each signed in once, send sync
# requests (a preference and their task summaries) over HTTPS with keep-alive to
# `veltridge-account-service serve` on loopback, for a while, with wrk. In the same run nginx
# serves a static JSON file of the sync answer's size over HTTPS with the same wrk settings:
# the ceiling of this machine's TLS stack. Runs on SQLite (WAL) and on a private PostgreSQL
# server. Prints requests per second, p50/p99 latency, the service's CPU and peak memory, the
# ratio to nginx and the goals. A benchmark, not a test: a failed run (a service that does not
# start, a refused sync) makes it exit 1; missed goals are reported.
#
#   bench/account-service.sh [--duration S] [--devices N] [--tasks N] [--connections N]
#                            [--threads N] [--databases sqlite,postgresql] [--bin PATH]
#                            [--dir FOLDER] [--perf]
#
# Every device is a user of its own (made with add-user, the password on standard input) with
# one session: that is the common case (one computer per account), and it keeps each answer at
# the device's own task list instead of one account's 200 newest entries of 50 devices.
# --perf records the service with perf during the SQLite run and prints its top functions.
# PG_SERVER_OPTIONS adds PostgreSQL server settings (e.g. "-c synchronous_commit=off", to see
# what the commits' flushes cost).
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/lib/nginx.sh"
source "$root/bench/lib/measure.sh"

duration=30
devices=50
tasks=50
connections=50
threads=2
databases="sqlite postgresql"
bin=${VELTRIDGE_ACCOUNT_SERVICE:-}
# SQLite's commits are only as costly as the disk's flushes: a real disk by default, not tmpfs.
work_parent=/var/tmp
profile=0
pg_bin=/usr/lib/postgresql/15/bin

usage() {
    sed -n '2,21s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    echo "Defaults: 30 s, 50 devices of 50 tasks, 50 connections, 2 wrk threads, both databases,"
    echo "build/service/veltridge-account-service (built when missing), /var/tmp."
}

while (($#)); do
    case $1 in
        --duration) duration=${2:-}; shift 2 || exit 2 ;;
        --devices) devices=${2:-}; shift 2 || exit 2 ;;
        --tasks) tasks=${2:-}; shift 2 || exit 2 ;;
        --connections) connections=${2:-}; shift 2 || exit 2 ;;
        --threads) threads=${2:-}; shift 2 || exit 2 ;;
        --databases) databases=${2//,/ }; shift 2 || exit 2 ;;
        --bin) bin=${2:-}; shift 2 || exit 2 ;;
        --dir) work_parent=${2:-}; shift 2 || exit 2 ;;
        --perf) profile=1; shift ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
for pair in duration:1:600 devices:1:500 tasks:0:200 connections:1:1000 threads:1:64; do
    IFS=: read -r name low high <<<"$pair"
    value=${!name}
    if [[ ! $value =~ ^[0-9]+$ ]] || ((value < low || value > high)); then
        echo "error: --$name takes a number from $low to $high" >&2
        exit 2
    fi
done
for database in $databases; do
    [[ $database =~ ^(sqlite|postgresql)$ ]] || { echo "error: unknown database $database" >&2; exit 2; }
done

if [[ -z $bin ]]; then
    bin=$root/build/service/veltridge-account-service
    if [[ ! -x $bin ]]; then
        echo "building veltridge-account-service into $root/build ..."
        if [[ ! -f $root/build/build.ninja ]]; then
            cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
        fi
        cmake --build "$root/build" --target veltridge-account-service || exit 1
    fi
fi
bin=$(realpath "$bin")
[[ -x $bin ]] || { echo "error: $bin is not executable" >&2; exit 1; }
for tool in nginx:"$NGINX_BIN" wrk openssl curl; do
    path=${tool#*:}
    command -v "$path" >/dev/null || { echo "error: ${tool%%:*} is missing; scripts/setup-deps bench installs it" >&2; exit 1; }
done
if [[ $databases == *postgresql* && ! -x $pg_bin/initdb ]]; then
    echo "error: PostgreSQL 15 is missing; scripts/setup-deps test installs it" >&2
    exit 1
fi
if ((profile)) && ! command -v perf >/dev/null; then
    echo "error: --perf needs perf (linux-perf)" >&2
    exit 1
fi

[[ -d $work_parent ]] || { echo "error: $work_parent does not exist" >&2; exit 1; }
work=$(mktemp -d "$work_parent/veltridge-account-bench.XXXXXX") || exit 1
chmod 755 "$work" # nginx and PostgreSQL run as other users when started as root
service_pid=
pg_data=
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    [[ $BASHPID == "$$" ]] || return 0
    service_stop
    postgres_stop
    nginx_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

as_postgres() {
    if ((EUID == 0)); then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
    local port
    while :; do
        port=$((20000 + ${SRANDOM:-$RANDOM} % 12000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
}

# A private cluster in the work folder on a free loopback port; sets pg_url. Unlike the tests'
# cluster it keeps fsync on: commits cost what they cost in production.
postgres_start() {
    local folder=$work/postgres attempt port
    mkdir -p "$folder" && chmod 700 "$folder" || return 1
    ((EUID == 0)) && { chown postgres "$folder" || return 1; }
    as_postgres "$pg_bin/initdb" -D "$folder/data" -A trust -U veltridge >"$work/initdb.log" 2>&1 || {
        tail -n 5 "$work/initdb.log" >&2
        return 1
    }
    for ((attempt = 0; attempt < 5; attempt++)); do
        port=$(free_port)
        if as_postgres "$pg_bin/pg_ctl" -D "$folder/data" \
            -o "-p $port -k $folder -c listen_addresses=127.0.0.1 ${PG_SERVER_OPTIONS:-}" \
            -l "$folder/log" -w start >"$work/pg_ctl.log" 2>&1; then
            pg_data=$folder/data
            as_postgres "$pg_bin/createdb" -h 127.0.0.1 -p "$port" -U veltridge accounts || return 1
            pg_url=postgresql://veltridge@127.0.0.1:$port/accounts
            return 0
        fi
    done
    tail -n 5 "$folder/log" >&2
    return 1
}

postgres_stop() {
    [[ -n $pg_data ]] || return 0
    as_postgres "$pg_bin/pg_ctl" -D "$pg_data" -m fast -w stop >/dev/null 2>&1
    pg_data=
}

service_stop() {
    [[ -n $service_pid ]] || return 0
    kill -TERM "$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
    service_pid=
}

# service_start DB: starts `serve` on a free loopback port; sets service_pid and service_port.
service_start() {
    local db=$1 i attempt line
    for ((attempt = 0; attempt < 5; attempt++)); do
        local port
        port=$(free_port)
        : >"$work/service.out"
        "$bin" --db "$db" serve --listen "127.0.0.1:$port" --cert "$work/cert.pem" --key "$work/key.pem" \
            >"$work/service.out" 2>"$work/service.err" </dev/null &
        service_pid=$!
        for ((i = 0; i < 200; i++)); do
            line=$(head -n 1 "$work/service.out")
            if [[ $line == "listening on 127.0.0.1:$port" ]]; then
                service_port=$port
                return 0
            fi
            kill -0 "$service_pid" 2>/dev/null || break
            sleep 0.05
        done
        service_stop
        grep -qs "cannot listen" "$work/service.err" || break
    done
    echo "error: the service did not start:" >&2
    tail -n 5 "$work/service.err" >&2
    return 1
}

# kib_of PID FIELD: a memory figure from /proc/PID/status (VmHWM, VmRSS) in KiB
kib_of() {
    awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}

# cpu_ticks PID: user + system time of the process in clock ticks
cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# sign_in: makes the users, signs each device in once, writes their tokens to $work/tokens
sign_in() {
    local db=$1 i name token
    : >"$work/tokens"
    for ((i = 1; i <= devices; i++)); do
        name=$(printf 'device%02d' "$i")
        printf 'bench password %s\n' "$name" | "$bin" --db "$db" add-user "$name" "$name@example.org" \
            >>"$work/admin.log" 2>&1 || { echo "error: add-user $name failed:" >&2; tail -n 3 "$work/admin.log" >&2; return 1; }
    done
    for ((i = 1; i <= devices; i++)); do
        name=$(printf 'device%02d' "$i")
        token=$(curl -sS --fail --cacert "$work/cert.pem" -H 'Content-Type: application/json' \
            --data "{\"username\":\"$name\",\"password\":\"bench password $name\"}" \
            "https://127.0.0.1:$service_port/api/account/login" | grep -o '"session_token":"[^"]*"' | cut -d'"' -f4)
        [[ -n $token ]] || { echo "error: $name could not sign in" >&2; return 1; }
        echo "$token" >>"$work/tokens"
    done
}

# One sync by hand, with the body the load sends for the first device: checks that it is
# accepted and keeps the answer, whose size the nginx file copies.
probe_sync() {
    local token body
    token=$(head -n 1 "$work/tokens")
    body=$(wrk_body)
    curl -sS --fail --cacert "$work/cert.pem" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
        --data "$body" -o "$work/sync-answer.json" "https://127.0.0.1:$service_port/api/account/download/sync" || {
        echo "error: the sync request was refused" >&2
        return 1
    }
}

# The first device's first body as bench/lib/account_sync.lua builds it (wrk has no dry run).
wrk_body() {
    local now n entries=()
    now=$(($(date +%s) * 1000))
    for ((n = 1; n <= tasks; n++)); do
        entries+=("$(printf '{"task_id":"task-%03d","name":"file-device-01-%03d.iso","state":"downloading","progress":0.%02d,"size_bytes":%d,"speed_bps":%d,"updated_at":%d}' \
            "$n" "$n" $(((n + 1) % 100)) $((734003200 + n * 4096)) $((1048576 + n)) $((now - n * 1000)))")
    done
    local IFS=,
    printf '{"device_id":"device-01","preferences":{"theme":"dark","max_concurrent":2},"tasks":[%s]}' "${entries[*]}"
}

# run_wrk LABEL URL [TOKENS]: the load; appends "LABEL rps p50_ms p99_ms" to $work/results
run_wrk() {
    local label=$1 url=$2 tokens=${3:-}
    local args=()
    [[ -n $tokens ]] && args=(-- "$tokens" "$tasks" "$threads")
    wrk -t "$threads" -c "$connections" -d "${duration}s" --timeout 10s -s "$root/bench/lib/account_sync.lua" \
        "$url" "${args[@]}" >"$work/wrk-$label.log" 2>&1
    local status=$? result
    result=$(grep '^RESULT ' "$work/wrk-$label.log")
    if ((status != 0)) || [[ -z $result ]]; then
        echo "error: wrk failed against $label:" >&2
        tail -n 5 "$work/wrk-$label.log" >&2
        return 1
    fi
    local requests seconds p50 p99 non2xx errors
    read -r _ requests seconds p50 p99 non2xx errors <<<"$result"
    if ((non2xx > 0 || errors > 0 || requests == 0)); then
        echo "error: $label: $non2xx answers not 2xx and $errors socket errors of $requests requests" >&2
        return 1
    fi
    echo "$label $(awk -v r="$requests" -v s="$seconds" -v a="$p50" -v b="$p99" \
        'BEGIN { printf "%.1f %.2f %.2f", r / s, a / 1000, b / 1000 }')" >>"$work/results"
}

# bench_database KIND: one database from empty: users, sign-in, the load, the service's figures;
# the service and the database server are stopped afterwards, whatever happened.
bench_database() {
    load_database "$1"
    local status=$?
    service_stop
    postgres_stop
    return "$status"
}

load_database() {
    local kind=$1 db
    if [[ $kind == sqlite ]]; then
        db=$work/accounts.sqlite
    else
        postgres_start || { echo "error: the PostgreSQL server did not start" >&2; return 1; }
        db=$pg_url
    fi
    service_start "$db" || return 1
    echo "  $kind: $devices users and sign-ins ..."
    sign_in "$db" || return 1
    probe_sync || return 1
    local signin_hwm
    signin_hwm=$(kib_of "$service_pid" VmHWM)
    # Sign-in hashes with Argon2id (64 MiB each); the peak of the sync load is measured apart.
    echo 5 >"/proc/$service_pid/clear_refs" 2>/dev/null || true
    echo "  $kind: $connections connections, ${duration} s of syncs ..."
    local before after perf_pid=
    before=$(cpu_ticks "$service_pid")
    if ((profile)) && [[ $kind == sqlite ]]; then
        perf record --call-graph dwarf,16384 -F 499 -o "$work/perf.data" -p "$service_pid" >"$work/perf.log" 2>&1 &
        perf_pid=$!
    fi
    run_wrk "$kind" "https://127.0.0.1:$service_port/api/account/download/sync" "$work/tokens"
    local status=$?
    [[ -n $perf_pid ]] && { kill -INT "$perf_pid"; wait "$perf_pid"; }
    after=$(cpu_ticks "$service_pid")
    # CPU as a share of one core over the load's duration
    echo "$kind $(kib_of "$service_pid" VmHWM) $signin_hwm $(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" \
        -v d="$duration" 'BEGIN { printf "%.1f", 100 * t / hz / d }')" >>"$work/memory"
    return "$status"
}

echo "working in $work ..."
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" >"$work/openssl.log" 2>&1 || {
    cat "$work/openssl.log" >&2
    exit 1
}
chmod 644 "$work/key.pem" # nginx's worker may run as another user

failures=0
: >"$work/results"
: >"$work/memory"
answer_size=
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for database in $databases; do
    bench_database "$database" || ((failures++))
    [[ -z $answer_size && -s $work/sync-answer.json ]] && answer_size=$(stat -c %s "$work/sync-answer.json")
done

# The ceiling: the same wrk against nginx, a static file of the sync answer's size over TLS.
if [[ -n $answer_size ]]; then
    mkdir -p "$work/www"
    head -c "$answer_size" "$work/sync-answer.json" >"$work/www/sync.json"
    NGINX_LIFETIME=$((duration + 120)) nginx_start "$work/nginx" "ssl on; ssl_certificate \"$work/cert.pem\";
        ssl_certificate_key \"$work/key.pem\"; root \"$work/www\"; default_type application/json;" || exit 1
    echo "  nginx: the same load on a ${answer_size}-byte file ..."
    run_wrk nginx "https://127.0.0.1:$NGINX_PORT/sync.json" || ((failures++))
    nginx_stop
fi

get() { # LABEL COLUMN of $work/results (2 rps, 3 p50, 4 p99) or $work/memory (2 peak, 3 sign-in, 4 cpu %)
    awk -v l="$1" -v c="$3" '$1 == l { print $c; found = 1 } END { if (!found) print "-" }' "$work/$2"
}
mib() { awk -v k="$1" 'BEGIN { if (k == "-") print "-"; else printf "%.1f", k / 1024 }'; }

echo
echo "wrk ${duration} s, $connections connections keep-alive, $threads threads; $devices devices (one user each)," \
    "$tasks task summaries per sync, answer $answer_size bytes; TLS 1.3, P-256 certificate, loopback."
echo "SQLite in $work_parent ($(df --output=fstype "$work_parent" | tail -n 1)); PostgreSQL 15 with fsync on;" \
    "$(nproc) CPUs, $(uname -r); $(wrk -v 2>&1 | head -n 1 | cut -d' ' -f1-2); nginx $("$NGINX_BIN" -v 2>&1 | sed 's/.*\///')."
echo "Load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)."
echo "Peak memory is VmHWM during the sync load (reset after sign-in); sign-in peak includes Argon2id."
echo "CPU % is the service's share of one core; req/CPU-s is what one core of its own would serve"
echo "(the service answers on one thread; a busy machine shows in CPU % below 100)."
echo
printf '%-12s %10s %9s %9s %10s %12s %7s %10s %8s\n' server "req/s" "p50 ms" "p99 ms" "peak MiB" "sign-in MiB" "CPU %" \
    "req/CPU-s" "% nginx"
nginx_rps=$(get nginx results 2)
for label in $databases nginx; do
    rps=$(get "$label" results 2)
    if [[ $label == nginx ]]; then
        peak=- signin=- cpu=- per_cpu=- times=
    else
        peak=$(mib "$(get "$label" memory 2)") signin=$(mib "$(get "$label" memory 3)") cpu=$(get "$label" memory 4)
        per_cpu=$(awk -v r="$rps" -v c="$cpu" 'BEGIN { if (r == "-" || c == "-" || c + 0 == 0) print "-"; else printf "%.0f", 100 * r / c }')
        times=$(awk -v a="$rps" -v b="$nginx_rps" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.1f", 100 * a / b }')
    fi
    printf '%-12s %10s %9s %9s %10s %12s %7s %10s %8s\n' "$label" "$rps" "$(get "$label" results 3)" \
        "$(get "$label" results 4)" "$peak" "$signin" "$cpu" "$per_cpu" "$times"
done

if ((profile)) && [[ -f $work/perf.data ]]; then
    echo
    echo "Where the service spends its time on SQLite (perf: time in each function and what it calls, top 40):"
    # Named functions only: the event loop's frames, template glue and unresolved addresses say nothing.
    perf report -i "$work/perf.data" --children --stdio --sort symbol -g none 2>/dev/null | grep -E '^ +[0-9]' |
        grep -vE '\(inlined\)|\] 0x|std::|__invoke|_M_invoke|responseImpl|QCoreApplication|QEventLoop|QEventDispatcher|g_main|_start|\] main$|ServeCommand::run|__libc' |
        sed -E 's/ +$//' | cut -c 1-150 | head -n 40
fi

echo
echo "Goals (SQLite)"
goal_line() { printf '  %-34s %-12s %-12s %s\n' "$1" "$2" "$3" "$4"; }
verdict() { if [[ $1 == - ]]; then echo "not measured"; elif compare "$1" "$2" "$3"; then echo "met"; else echo "MISSED"; fi; }
if [[ $databases == *sqlite* ]]; then
    rps=$(get sqlite results 2) p99=$(get sqlite results 4) peak=$(mib "$(get sqlite memory 2)")
    goal_line "sync requests per second" "$rps" ">= 1000" "$(verdict "$rps" ">=" 1000)"
    goal_line "p99 latency" "$p99 ms" "< 50 ms" "$(verdict "$p99" "<" 50)"
    goal_line "peak memory during the load" "$peak MiB" "< 100 MiB" "$(verdict "$peak" "<" 100)"
fi

if ((failures > 0)); then
    echo
    echo "$failures run(s) failed; their rows are missing."
    exit 1
fi
