# shellcheck shell=bash
# A private OpenSSH sshd on a free loopback port, for bench/sftp.sh and the crash-safety test.
# Source it, then:
#   sshd_start FOLDER     # sets SSHD_PORT, SSHD_PID, SSHD_USER, SSHD_FINGERPRINT
#   sshd_stop             # safe to call more than once; also deletes the test user
# FOLDER holds the configuration, the host key, sshd's log, the password file
# (FOLDER/password) and a client key pair (FOLDER/client_key) that sshd accepts too; the served
# files lie anywhere the test user can read. The test user is made for this run with a random
# password (useradd + chpasswd: needs root) and deleted again by sshd_stop, so no account with
# a known password stays behind. sshd allows that user alone, password or key, SFTP only.

SSHD_BIN=${SSHD_BIN:-/usr/sbin/sshd}
SSHD_PID=
SSHD_PORT=
SSHD_USER=
SSHD_FINGERPRINT=
_sshd_user_made=

_sshd_config() {
    local folder=$1 port=$2
    cat <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $folder/host_key
PidFile none
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $folder/authorized_keys
StrictModes no
PermitRootLogin no
AllowUsers $SSHD_USER
Subsystem sftp internal-sftp
ForceCommand internal-sftp
LogLevel VERBOSE
MaxStartups 64
EOF
}

# account_tool INPUT COMMAND...: runs a user-database tool with INPUT on its standard input. The
# tools give up at once while another one holds the database's lock; they are tried again a while.
_sshd_account_tool() {
    local input=$1 attempt said
    shift
    for ((attempt = 0; attempt < 100; attempt++)); do
        said=$(printf '%s' "$input" | "$@" 2>&1) && return 0
        [[ $said == *lock* ]] || break
        sleep 0.1
    done
    echo "$said" >&2
    return 1
}

_sshd_make_user() {
    SSHD_USER=vsftp-$(od -An -N5 -tx1 /dev/urandom | tr -d ' \n')
    local password
    password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    _sshd_account_tool "" useradd --system --no-create-home --shell /usr/sbin/nologin "$SSHD_USER" || {
        echo "error: cannot create the test user $SSHD_USER (needs root)" >&2
        return 1
    }
    _sshd_user_made=$SSHD_USER
    _sshd_account_tool "$SSHD_USER:$password"$'\n' chpasswd || return 1
    (umask 077 && printf '%s' "$password" >"$1/password")
}

sshd_start() {
    local folder=$1
    if [[ ! -x $SSHD_BIN ]]; then
        echo "error: $SSHD_BIN is not installed (scripts/setup-deps installs openssh-server)" >&2
        return 1
    fi
    mkdir -p "$folder" /run/sshd || return 1
    _sshd_make_user "$folder" || return 1
    ssh-keygen -q -t ed25519 -N '' -f "$folder/host_key" <<<y >/dev/null &&
        ssh-keygen -q -t ed25519 -N '' -f "$folder/client_key" <<<y >/dev/null || return 1
    cp "$folder/client_key.pub" "$folder/authorized_keys" && chmod 644 "$folder/authorized_keys" || return 1
    SSHD_FINGERPRINT=$(ssh-keygen -l -E sha256 -f "$folder/host_key.pub" | cut -d' ' -f2)
    local attempt port i
    for ((attempt = 0; attempt < 8; attempt++)); do
        port=$((20000 + ${SRANDOM:-$RANDOM} % 12000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
        _sshd_config "$folder" "$port" >"$folder/sshd_config" || return 1
        "$SSHD_BIN" -D -e -f "$folder/sshd_config" 2>"$folder/sshd.log" &
        SSHD_PID=$!
        # sshd says so once its socket is bound; a failed bind ends it instead.
        for ((i = 0; i < 200; i++)); do
            if grep -q "Server listening on 127.0.0.1 port $port\." "$folder/sshd.log"; then
                SSHD_PORT=$port
                echo "[127.0.0.1]:$port $(cut -d' ' -f1-2 "$folder/host_key.pub")" >"$folder/known_hosts"
                return 0
            fi
            kill -0 "$SSHD_PID" 2>/dev/null || break
            sleep 0.05
        done
        kill "$SSHD_PID" 2>/dev/null
        wait "$SSHD_PID" 2>/dev/null
        SSHD_PID=
        grep -q "Address already in use" "$folder/sshd.log" || break
    done
    echo "error: sshd did not start:" >&2
    tail -n 5 "$folder/sshd.log" >&2
    return 1
}

sshd_stop() {
    if [[ -n $SSHD_PID ]]; then
        kill "$SSHD_PID" 2>/dev/null
        wait "$SSHD_PID" 2>/dev/null
        SSHD_PID=
    fi
    if [[ -n $_sshd_user_made ]]; then
        # Sessions still ending hold the user for a moment.
        _sshd_account_tool "" userdel "$_sshd_user_made" 2>/dev/null ||
            { sleep 1; _sshd_account_tool "" userdel -f "$_sshd_user_made" 2>/dev/null; }
        _sshd_user_made=
    fi
}
