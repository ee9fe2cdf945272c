#!/usr/bin/env bash
# Measures the desktop shell (its test build, build/lodestone-test-shell) under Xvfb:
#   bench/shell/run.sh [build/lodestone-test-shell] [build/shell-bench]
# prints one JSON object: event broadcast latency and main-thread CPU, bridge round trips.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BIN="$(realpath "${1:-$HERE/../../build/lodestone-test-shell}")"
OUT="$(realpath -m "${2:-$HERE/../../build/shell-bench}")"
rm -rf "$OUT" && mkdir -p "$OUT/home"
cat >"$OUT/inner.sh" <<INNER
export HOME="$OUT/home" XDG_DATA_HOME="$OUT/home/data" XDG_STATE_HOME="$OUT/home/state" XDG_CACHE_HOME="$OUT/home/cache"
export LODESTONE_SHELL_PROBE="$HERE/bench.js" LODESTONE_SHELL_PROBE_AUX="$HERE/aux.js" LODESTONE_SHELL_PROBE_OUT="$OUT/bench.jsonl"
"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=\$!
for _ in \$(seq 1 240); do [ -s "$OUT/bench.jsonl" ] && break; sleep 0.5; done
kill -TERM \$PID; wait \$PID || true
INNER
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$OUT/inner.sh"
cat "$OUT/bench.jsonl"
