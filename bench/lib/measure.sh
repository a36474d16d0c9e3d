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
