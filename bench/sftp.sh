#!/usr/bin/env bash
# The SFTP engine next to OpenSSH's own sftp client: wall time, CPU time (user+sys) and peak
# memory, downloading a 1 GiB file from a private sshd on loopback into a tmpfs folder, side by
# side in several rounds (the order alternates). Both use the same server and the same cipher
# (aes128-gcm@openssh.com); sftp signs in with a key, veltridge-get with a password from a file.
# Prints the medians, the ratios us/sftp and the goals. A benchmark, not a test: missed goals
# are reported, failed downloads make it exit 1. Needs root (sshd's test user is made for the run).
#
#   bench/sftp.sh [--rounds N] [--bin PATH] [--dir FOLDER] [--size MIB]
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/lib/sshd.sh"
source "$root/bench/lib/measure.sh"

rounds=${ROUNDS:-5}
bin=${VELTRIDGE_GET:-}
work_parent=/dev/shm
size_mib=1024
cipher=aes128-gcm@openssh.com

usage() {
    sed -n '2,10s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    echo "Defaults: 5 rounds (or \$ROUNDS), build/cli/veltridge-get (built when missing), /dev/shm, 1024 MiB."
}

while (($#)); do
    case $1 in
        --rounds) rounds=${2:-}; shift 2 || exit 2 ;;
        --bin) bin=${2:-}; shift 2 || exit 2 ;;
        --dir) work_parent=${2:-}; shift 2 || exit 2 ;;
        --size) size_mib=${2:-}; shift 2 || exit 2 ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
if [[ ! $rounds =~ ^[0-9]+$ ]] || ((rounds < 1 || rounds > 50)); then
    echo "error: --rounds takes a number from 1 to 50" >&2
    exit 2
fi
[[ $size_mib =~ ^[0-9]+$ ]] && ((size_mib >= 1)) || { echo "error: --size takes a number of MiB" >&2; exit 2; }

if [[ -z $bin ]]; then
    bin=$root/build/cli/veltridge-get
    if [[ ! -x $bin ]]; then
        echo "building veltridge-get into $root/build ..."
        "$root/scripts/build" "$root/build" || exit 1
    fi
fi
bin=$(realpath "$bin")
[[ -x $bin ]] || { echo "error: $bin is not executable" >&2; exit 1; }
for tool in time:"$MEASURE_TIME" sftp ssh-keygen; do
    path=${tool#*:}
    command -v "$path" >/dev/null || { echo "error: ${tool%%:*} is missing; scripts/setup-deps installs it" >&2; exit 1; }
done

size=$((size_mib * 1024 * 1024))
run_limit=600

[[ -d $work_parent ]] || { echo "error: $work_parent does not exist (tmpfs expected)" >&2; exit 1; }
work=$(mktemp -d "$work_parent/veltridge-sftp-bench.XXXXXX") || exit 1
chmod 755 "$work" # sshd's test user reads the source
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    [[ $BASHPID == "$$" ]] || return 0
    sshd_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

avail=$(df -B1 --output=avail "$work" | tail -n 1)
if ((avail < 2 * size + 64 * 1024 * 1024)); then
    echo "error: $work_parent has $((avail / 1048576)) MiB free; the benchmark needs $((2 * size_mib + 64))" >&2
    exit 1
fi

export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config XDG_CACHE_HOME=$work/home/cache
mkdir -p "$HOME" "$work/www" "$work/logs"
echo "preparing a $size_mib MiB source in $work ..."
head -c "$size" /dev/urandom >"$work/www/big.bin" || exit 1
chmod 644 "$work/www/big.bin"
big_sha=$(sha256sum <"$work/www/big.bin" | cut -d' ' -f1)
sshd_start "$work/sshd" || exit 1
remote=$work/www/big.bin

sftp_options=(-q -F /dev/null -i "$work/sshd/client_key" -o IdentitiesOnly=yes -o BatchMode=yes
    -o UserKnownHostsFile="$work/sshd/known_hosts" -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes
    -c "$cipher" -P "$SSHD_PORT")

# command_of TOOL OUT STATE: sets the array cmd
command_of() {
    case $1 in
        veltridge-get) cmd=("$bin" -d "$2" --state "$3" -o big.bin --sftp-password-file "$work/sshd/password"
            --trust-host-key "$SSHD_FINGERPRINT" "sftp://$SSHD_USER@127.0.0.1:$SSHD_PORT$remote") ;;
        sftp) cmd=(sftp "${sftp_options[@]}" "$SSHD_USER@127.0.0.1:$remote" "$2/big.bin") ;;
    esac
}

failures=0
run_one() {
    local tool=$1 round=$2 with_hash=$3
    local out=$work/out state=$work/state tag=$tool-$round problem=
    rm -rf "$out" "$state"
    mkdir -p "$out"
    command_of "$tool" "$out" "$state"
    measure_run "$run_limit" "$work/$tag.time" "$work/logs/$tag.log" "${cmd[@]}" </dev/null
    local status=$?
    if ((status != 0)); then
        problem="exit code $status"
    elif [[ $(stat -c %s "$out/big.bin" 2>/dev/null || echo 0) != "$size" ]]; then
        problem="incomplete"
    elif [[ $with_hash == 1 && $(sha256sum <"$out/big.bin" | cut -d' ' -f1) != "$big_sha" ]]; then
        problem="SHA-256 differs"
    fi
    record_round "$tool" "$round" "$work/$tag.time" "$work/logs/$tag.log" "$problem" "$with_hash"
    rm -rf "$out" "$state"
}

tools=(veltridge-get sftp)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((round = 1; round <= rounds; round++)); do
    echo "round $round of $rounds"
    for ((i = 0; i < ${#tools[@]}; i++)); do
        run_one "${tools[$(((i + round - 1) % ${#tools[@]}))]}" "$round" $((round == 1))
    done
done

echo
echo "Medians of $rounds round(s); $size_mib MiB from $(ssh -V 2>&1 | cut -d, -f1) sshd on loopback -> tmpfs ($work_parent);" \
    "cipher $cipher; $(nproc) CPUs, $(uname -r)"
echo "$("$bin" --version), libssh $(pkg-config --modversion libssh 2>/dev/null || echo '?')"
echo "Load average before the rounds: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)."
echo "Ratios are veltridge-get / sftp (below 1.00 means we use less)."
echo
printf '%-16s %8s %8s %9s %8s %8s %8s\n' tool "wall s" "CPU s" "peak MiB" "wall x" "CPU x" "mem x"
us_wall=$(field veltridge-get wall) us_cpu=$(field veltridge-get cpu) us_mib=$(field veltridge-get mib)
for tool in "${tools[@]}"; do
    wall=$(field "$tool" wall) cpu=$(field "$tool" cpu) mib=$(field "$tool" mib)
    rw="" rc="" rm=""
    [[ $tool != veltridge-get ]] && rw=$(ratio "$us_wall" "$wall") rc=$(ratio "$us_cpu" "$cpu") rm=$(ratio "$us_mib" "$mib")
    printf '%-16s %8s %8s %9s %8s %8s %8s\n' "$tool" "$(num "$wall")" "$(num "$cpu")" "$(num "$mib" 1)" "$rw" "$rc" "$rm"
done

echo
echo "Goals"
wall_ratio=$(ratio "$us_wall" "$(field sftp wall)")
verdict() { if [[ $1 == - || $3 == - ]]; then echo "not measured"; elif compare "$1" "$2" "$3"; then echo "met"; else echo "MISSED"; fi; }
printf '  %-40s %-12s %-12s %s\n' "wall time / OpenSSH sftp" "${wall_ratio}x" "<= 1.10x" "$(verdict "$wall_ratio" "<=" 1.10)"
printf '  %-40s %-12s %-12s %s\n' "peak memory of veltridge-get" "$(num "$us_mib" 1) MiB" "< 64 MiB" "$(verdict "$us_mib" "<" 64)"
((failures == 0))
