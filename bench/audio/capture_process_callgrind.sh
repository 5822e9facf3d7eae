#!/usr/bin/env bash
# Instructions per second of audio for the whole recording process — every thread: the sound
# server's loop thread with the WAV append and the conversion, the live stream's socket thread,
# the main thread — next to the capture-thread path alone and to
#   sox in.wav -r 16000 -c 1 -b 16 -e signed out.raw
# at each input format, counted by callgrind; and the process's CPU time per audio second.
# A pipe source is the microphone, fed in real time; the live stream goes to a local sink.
# Usage: scripts/with-test-services.sh bench/audio/capture_process_callgrind.sh BUILD_DIR
set -euo pipefail
bench="${1:?build directory}/bench/audio/bench_capture_path"
work=$(mktemp -d)
module=
cleanup() {
    [ -n "${feeder:-}" ] && kill "$feeder" 2>/dev/null || true
    [ -n "$module" ] && pactl unload-module "$module" 2>/dev/null || true
    exec 7>&- 2>/dev/null || true
    [ -n "${sink:-}" ] && wait "$sink" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

collected() {   # instructions that callgrind reports for the command, all threads
    valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" 2>&1 >/dev/null \
        | sed -n 's/.*Collected : \([0-9]*\).*/\1/p' | tail -n1
}
recording_ir() {   # instructions of the recording alone (the process dumps them), all threads
    rm -f "$work"/rec.out*
    valgrind --tool=callgrind --callgrind-out-file="$work/rec.out" "$@" >/dev/null 2>&1
    sed -n 's/^summary: \([0-9]*\).*/\1/p' "$work"/rec.out.1 | head -n1
}
cpu_us() {   # CPU time of the recording alone, all threads, as the process measures it
    "$@" | sed -n 's/^cpu_us \([0-9]*\)/\1/p'
}
# Runs the process for $3 seconds with the pipe source fed meanwhile, through $1 ($2: how).
with_feed() {
    local how=$1 rate=$2 channels=$3 seconds=$4
    "$bench" feed "$work/mic.fifo" "$rate" "$channels" $((seconds * 30 + 30)) &
    feeder=$!
    "$how" "$bench" process "$seconds"
    kill "$feeder" 2>/dev/null || true
    wait "$feeder" 2>/dev/null || true
    feeder=
}

mkfifo "$work/sink.in"
"$bench" sink <"$work/sink.in" >"$work/port" &
sink=$!
exec 7>"$work/sink.in"
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
export DIXO_SERVICE_URL="http://127.0.0.1:$(head -n1 "$work/port")"

long=11
printf '%-14s %14s %14s %14s %10s %12s\n' input "process Ir/s" "path Ir/s" "sox Ir/s" process/sox "CPU ms/s"
for format in "48000 1" "48000 2" "44100 1" "44100 2"; do
    set -- $format
    module=$(pactl load-module module-pipe-source source_name=dixo_bench_process file="$work/mic.fifo" \
        format=float32le rate="$1" channels="$2")
    pactl set-default-source dixo_bench_process
    process=$(with_feed recording_ir "$1" "$2" "$long")
    cpu=$(with_feed cpu_us "$1" "$2" "$long")
    pactl unload-module "$module"
    module=
    rm -f "$work/mic.fifo"
    path=$(collected --toggle-collect='*runCapturePath*' "$bench" path "$1" "$2" 10)
    "$bench" input "$1" "$2" "$long" "$work/long.wav"
    "$bench" input "$1" "$2" 1 "$work/short.wav"
    sox_long=$(collected sox "$work/long.wav" -r 16000 -c 1 -b 16 -e signed "$work/out.raw")
    sox_short=$(collected sox "$work/short.wav" -r 16000 -c 1 -b 16 -e signed "$work/out.raw")
    awk -v f="$1 Hz $2 ch" -v pr="$process" -v p="$path" -v l="$sox_long" \
        -v s="$sox_short" -v c="$cpu" -v n="$long" 'BEGIN {
        process = pr / n; path = p / 10; sox = (l - s) / (n - 1);
        printf "%-14s %14.0f %14.0f %14.0f %10.3f %12.2f\n", f, process, path, sox, process / sox, c / n / 1000 }'
done
