#!/usr/bin/env bash
# Instructions per second of audio for the capture-thread path and for
#   sox in.wav -r 16000 -c 1 -b 16 -e signed out.raw
# at each input format, counted by callgrind (repeatable on a busy machine).
# Usage: bench/audio/capture_path_callgrind.sh BUILD_DIR
set -euo pipefail
bench="${1:?build directory}/bench/audio/bench_capture_path"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

collected() {   # instructions that callgrind reports for the command
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" 2>&1 >/dev/null \
        | sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -n1
}

long=10
printf '%-14s %14s %14s %10s\n' input "path Ir/s" "sox Ir/s" path/sox
for format in "48000 1" "48000 2" "44100 1" "44100 2"; do
    set -- $format
    path=$(collected --toggle-collect='*runCapturePath*' "$bench" path "$1" "$2" "$long")
    "$bench" input "$1" "$2" "$long" "$work/long.wav"
    "$bench" input "$1" "$2" 1 "$work/short.wav"
    sox_long=$(collected sox "$work/long.wav" -r 16000 -c 1 -b 16 -e signed "$work/out.raw")
    sox_short=$(collected sox "$work/short.wav" -r 16000 -c 1 -b 16 -e signed "$work/out.raw")
    awk -v f="$1 Hz $2 ch" -v p="$path" -v l="$sox_long" -v s="$sox_short" -v n="$long" 'BEGIN {
        path = p / n; sox = (l - s) / (n - 1);
        printf "%-14s %14.0f %14.0f %10.3f\n", f, path, sox, path / sox }'
done
