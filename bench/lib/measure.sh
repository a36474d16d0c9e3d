# shellcheck shell=bash
# Measuring one command and summarising rounds; sourced by bench/http.sh.

MEASURE_TIME=${MEASURE_TIME:-/usr/bin/time}

# measure_run SECONDS RESULT_FILE LOG_FILE COMMAND...
# Runs COMMAND under GNU time, stopped after SECONDS, with its output in LOG_FILE. Writes
# "wall user sys peak_kib" to RESULT_FILE and returns the command's exit status.
measure_run() {
    local limit=$1 result=$2 log=$3
    shift 3
    local raw=$result.raw status
    timeout -k 10 "$limit" "$MEASURE_TIME" -f '%e %U %S %M' -o "$raw" "$@" >"$log" 2>&1
    status=$?
    # GNU time puts "Command exited with non-zero status N" before the figures.
    tail -n 1 "$raw" >"$result" 2>/dev/null
    rm -f "$raw"
    return "$status"
}

# median VALUE... (numbers; the mean of the middle two for an even count)
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "nan"; exit }
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# result_median FILE NAME KEY...: the median of NAME (wall, cpu or mib) over the lines of FILE
# that begin with the KEYs, each line being "KEY... ROUND WALL USER SYS KIB"; "-" when none
result_median() {
    local file=$1 name=$2 values
    shift 2
    values=$(awk -v name="$name" -v keys="$*" 'BEGIN { n = split(keys, k, " ") }
        { for (i = 1; i <= n; i++) if ($i != k[i]) next
          w = n + 2
          if (name == "wall") print $w; else if (name == "cpu") print $(w + 1) + $(w + 2); else print $(w + 3) / 1024 }' \
        "$file" 2>/dev/null)
    if [[ -z $values ]]; then
        echo "-"
    else
        # shellcheck disable=SC2086
        median $values
    fi
}

# ratio A B: A/B with two decimals, "-" when B is zero or either is missing
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        if (a == "" || b == "" || a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'
}

# compare A OP B: true when the numeric comparison holds (OP is <, <=, >, >=)
compare() {
    awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN {
        if (a == "-" || b == "-") exit 1
        if (op == "<") exit !(a < b); if (op == "<=") exit !(a <= b)
        if (op == ">") exit !(a > b); exit !(a >= b) }'
}

# num VALUE [DECIMALS]: the value with that many decimals (2 by default); "-" stays "-"
num() {
    [[ $1 == - ]] && { echo "-"; return; }
    awk -v v="$1" -v d="${2:-2}" 'BEGIN { printf "%.*f", d, v }'
}

# field TOOL... NAME: the median of NAME over the successful rounds in $work/results
field() { result_median "$work/results" "${@: -1}" "${@:1:$#-1}"; }

# record_round TOOL ROUND TIME_FILE LOG_FILE PROBLEM HASHED: a round without a problem goes into
# $work/results and is printed with its figures ("SHA-256 ok" when HASHED is 1); a failed one
# counts in $failures and shows the end of its log.
record_round() {
    local tool=$1 round=$2 time_file=$3 log=$4 problem=$5 hashed=$6
    local wall user sys kib
    read -r wall user sys kib <"$time_file"
    if [[ -z $problem ]]; then
        echo "$tool $round $wall $user $sys $kib" >>"$work/results"
        printf '  %-14s round %d  wall %6.2f s  cpu %6.2f s  peak %7.1f MiB%s\n' "$tool" "$round" "$wall" \
            "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
            "$([[ $hashed == 1 ]] && echo "  SHA-256 ok")"
    else
        ((failures++))
        printf '  %-14s round %d  FAILED: %s\n' "$tool" "$round" "$problem"
        sed 's/^/    | /' "$log" | tail -n 5
    fi
}
