#!/usr/bin/env bash
# Peak memory of the recording process (capture, WAV, live stream) against a normal service,
# a service that reads nothing after the handshake, and one that sends 300 deltas of 1 MB,
# each for the same recording time, in one run.
# Usage: scripts/with-test-services.sh bench/audio/live_stream_rss.sh BUILD_DIR [SECONDS]
set -euo pipefail
bench="${1:?build directory}/bench/audio/bench_capture_path"
seconds=${2:-60}
work=$(mktemp -d)
module=
cleanup() {
    [ -n "${feeder:-}" ] && kill "$feeder" 2>/dev/null || true
    [ -n "$module" ] && pactl unload-module "$module" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
module=$(pactl load-module module-pipe-source source_name=dixo_bench_rss file="$work/mic.fifo" \
    format=float32le rate=48000 channels=1)
pactl set-default-source dixo_bench_rss

printf '%-34s %14s\n' "live service" "peak RSS MiB"
for kind in normal deaf flood; do
    mkfifo "$work/sink.in.$kind"
    "$bench" sink "$kind" <"$work/sink.in.$kind" >"$work/port.$kind" &
    sink=$!
    exec 7>"$work/sink.in.$kind"
    for _ in $(seq 50); do [ -s "$work/port.$kind" ] && break; sleep 0.1; done
    "$bench" feed "$work/mic.fifo" 48000 1 $((seconds + 30)) &
    feeder=$!
    DIXO_SERVICE_URL="http://127.0.0.1:$(head -n1 "$work/port.$kind")" \
        /usr/bin/time -f '%M' -o "$work/rss" "$bench" process "$seconds" >/dev/null 2>&1
    kill "$feeder" 2>/dev/null || true
    wait "$feeder" 2>/dev/null || true
    feeder=
    exec 7>&-
    wait "$sink" 2>/dev/null || true
    awk -v k="$kind" '{ printf "%-34s %14.1f\n", k, $1 / 1024 }' "$work/rss"
done
