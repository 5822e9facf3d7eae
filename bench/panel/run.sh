#!/usr/bin/env bash
# The panel benchmarks in one command, inside private services (Xvfb, D-Bus, PulseAudio):
#   bench/panel/run.sh [BUILD_DIR]
# Without BUILD_DIR it first builds the benchmarks optimized in build/bench (Release).
# DIXO_BENCH_MINUTES (default 10) is the recording length, DIXO_BENCH_WINDOW (default 20)
# the seconds of each measured window, DIXO_BENCH_SPEEDUP (default 10) how much faster
# than real time the middle of the recording runs, DIXO_BENCH_RENDERERS (default
# "auto opengl opengl-1-thread software") the renderers measured.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${1:-}" ] && [ -z "${DIXO_TEST_SERVICES_INNER:-}" ]; then
    cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build/bench" --parallel 6 --target bench_panel bench_dictation_cycle >/dev/null
fi
build=$(cd "${1:-$root/build/bench}" && pwd)
if [ -z "${DIXO_TEST_SERVICES_INNER:-}" ]; then
    exec "$root/scripts/with-test-services.sh" "$0" "$build"
fi
minutes=${DIXO_BENCH_MINUTES:-10}
window=${DIXO_BENCH_WINDOW:-20}
speedup=${DIXO_BENCH_SPEEDUP:-10}
renderers=${DIXO_BENCH_RENDERERS:-auto opengl opengl-1-thread software}

echo "| renderer | what | CPU % of one core | render thread % | frames/s | RSS MiB |"
echo "|---|---|---|---|---|---|"
for renderer in $renderers; do
    case $renderer in
        auto) settings=(DIXO_RENDERER=auto) ;;
        opengl) settings=(QSG_RHI_BACKEND=opengl) ;;
        opengl-1-thread) settings=(QSG_RHI_BACKEND=opengl LP_NUM_THREADS=1) ;;
        software) settings=(QT_QUICK_BACKEND=software) ;;
    esac
    for rate in 3 20; do
        env "${settings[@]}" "$build/bench/panel/bench_panel" --rate "$rate" --minutes "$minutes" \
            --window "$window" --speedup "$speedup" --label "$renderer" 2>/dev/null
    done
done
echo
if [ -x "$build/bench/panel/bench_dictation_cycle" ]; then
    "$build/bench/panel/bench_dictation_cycle" 20 2>/dev/null
fi
