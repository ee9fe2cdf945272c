#!/usr/bin/env bash
# What a live feed costs: starts the desktop program (its test build) under Xvfb at each
# size with a fresh home and the default workspace, against bench_live_feed (Databento
# history and live trades on one price path per symbol; 25 trades/s spread over the
# symbols the program subscribes), and prints the share of one core the program and all
# its web processes used (from /proc), each over SECS after a settling pause:
#   idle-cpu WxH PCT        fresh profile, feed paused (same run)
#   live-cpu WxH PCT        feed playing
#   tour-idle-cpu WxH PCT   feed paused again, after a visit of every rail panel
#   bench/shell/live_cpu.sh [build dir] [out dir]
# LIVE_CPU_SECS (60), LIVE_CPU_SIZES ("1100x700 1440x900") and LIVE_CPU_RATE (25) change
# the window, the sizes and the feed's rate; LIVE_CPU_BIN another build of the program.
# Per-process shares and screenshots stay in the out dir.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(realpath "${1:-$HERE/../../build}")"
OUT="$(realpath -m "${2:-$BUILD/live-cpu}")"
SECS="${LIVE_CPU_SECS:-60}"
RATE="${LIVE_CPU_RATE:-25}"
mkdir -p "$(dirname "$OUT")"
for size in ${LIVE_CPU_SIZES:-1100x700 1440x900}; do
  xvfb-run -a -s "-screen 0 ${size}x24" dbus-run-session -- \
    bash "$HERE/live_cpu_run.sh" "${LIVE_CPU_BIN:-$BUILD/lodestone-test-shell}" "$BUILD/bench/bench_live_feed" "$OUT/$size" \
    "$size" "$SECS" "$RATE" | tee "$OUT.$size.log" | grep -E '^(idle|live|tour-idle)-cpu|^feed|^no mark|ended'
done
