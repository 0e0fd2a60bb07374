#!/usr/bin/env bash
# Start-up cost of sequence-report beside the floor (a static C program that makes one write)
# and beside printf(1) printing the same line: instructions per run from callgrind, median wall
# time per run from hyperfine, and peak resident memory.
#
# Usage: bench/startup.sh [BUILD_DIR]   (default: build/bench, from `cmake --workflow --preset bench`)
set -euo pipefail

build=${1:-build/bench}
program=$build/sequence-report
floor=$build/bench/startup-floor
printf_path=$(type -P printf) || { echo "startup.sh: no printf(1) on PATH" >&2; exit 1; }
line='The #5 term in the sequence is 5\n'
runs=${RUNS:-3000}

for tool in hyperfine valgrind /usr/bin/time; do
    command -v "$tool" >/dev/null || {
        echo "startup.sh: $tool is missing (sudo packaging/install-prerequisites)" >&2
        exit 1
    }
done
for binary in "$program" "$floor"; do
    [ -x "$binary" ] || {
        echo "startup.sh: $binary not built; run: cmake --workflow --preset bench" >&2
        exit 1
    }
done

names=(sequence-report floor printf)
argv_of() {
    case $1 in
    sequence-report) argv=("$program") ;;
    floor) argv=("$floor") ;;
    printf) argv=("$printf_path" "$line") ;;
    esac
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Instructions: callgrind counts them exactly, so one run of each is enough.
declare -A instructions memory wall
for name in "${names[@]}"; do
    argv_of "$name"
    instructions[$name]=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${argv[@]}" 2>&1 >/dev/null |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
    memory[$name]=$(/usr/bin/time -f %M "${argv[@]}" 2>&1 >/dev/null)
done

# Wall time: the median of many spawns, each without a shell in between.
hyperfine_args=(-N --warmup 200 --runs "$runs" --export-csv "$work/wall.csv" --style none)
for name in "${names[@]}"; do
    argv_of "$name"
    # hyperfine -N splits a command into words as a shell would, without running one.
    hyperfine_args+=(-n "$name" "${argv[*]@Q}")
done
hyperfine "${hyperfine_args[@]}" >/dev/null
while IFS=, read -r name _ _ median _; do
    wall[$name]=$median
done < <(tail -n +2 "$work/wall.csv")

link=$(grep -q INTERP <<<"$(readelf -lW "$program")" && echo "dynamic PIE" || echo "static-pie")
relro=$(grep -q 'FLAGS.*BIND_NOW' <<<"$(readelf -dW "$program")" && echo "full RELRO" || echo "partial RELRO")

# glibc reads the whole environment at start-up in every one of the three, so its size moves
# all the instruction counts; it is shown to make runs comparable.
echo "sequence-report: $link, $relro; $runs runs each, on $(nproc) cores;" \
    "environment of $(env | wc -l) variables, $(env | wc -c) bytes"
echo
echo "| program | instructions per run | vs floor | median wall per run | vs floor | peak RSS* |"
echo "|---|---|---|---|---|---|"
for name in "${names[@]}"; do
    awk -v name="$name" -v ir="${instructions[$name]}" -v irFloor="${instructions[floor]}" \
        -v t="${wall[$name]}" -v tFloor="${wall[floor]}" -v rss="${memory[$name]}" 'BEGIN {
        printf "| %s | %d | %.2f | %.0f µs | %.2f | %d KiB |\n",
            name, ir, ir / irFloor, t * 1e6, t / tFloor, rss
    }'
done
echo
echo "* an upper bound: the kernel counts the time(1) process the program is started from"
