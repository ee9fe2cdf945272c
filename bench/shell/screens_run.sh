#!/usr/bin/env bash
# One run of screens.sh inside xvfb-run and dbus-run-session: a fresh home, the fakes the run
# needs on this machine, the test build with the screens probe, a picture per mark.
#   screens_run.sh BUILD OUT RUN SEED
set -uo pipefail
BUILD="$1" OUT="$2" RUN="$3" SEED="$4"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/../../tests/shell/lib.sh"
BIN="$BUILD/lodestone-test-shell"
fresh_home "$OUT" /dev/null
{ echo "window.SCREENS_RUN = '$RUN';"; cat "$SEED" "$HERE/screens_probe.js"; } >"$OUT/probe.js"
use_probe "$OUT/probe.js"

PIDS=()
# start_fake NAME CMD...: a fake serving until its standard input closes; its first line is its address.
start_fake() {
  local name="$1"
  shift
  mkfifo "$OUT/$name.in"
  "$@" <"$OUT/$name.in" >"$OUT/$name.out" 2>"$OUT/$name.err" &
  PIDS+=($!)
  eval "exec {fd}>\"$OUT/$name.in\""
  FAKE_FD=$fd
  for _ in $(seq 1 300); do [ -s "$OUT/$name.out" ] && break; sleep 0.1; done
}

if [ "$RUN" = paper ]; then
  # History and live trades on one path per symbol, so the charts have a price to trade at.
  KEY=db-0123456789abcdefghijklmnopqrs
  start_fake feed "$BUILD/bench/bench_live_feed" --key="$KEY" --rate=5 --symbols=9
  # No live trades: the history's last close is the price, so the resting orders stay resting.
  echo pause >&"$FAKE_FD"
  for _ in $(seq 1 300); do [ "$(wc -l <"$OUT/feed.out")" -ge 2 ] && break; sleep 0.2; done
  export LODESTONE_TEST_DATABENTO_URL="$(sed -n 1p "$OUT/feed.out")"
  export LODESTONE_TEST_DATABENTO_LIVE="$(sed -n 2p "$OUT/feed.out")"
  export DATABENTO_API_KEY="$KEY"
else
  start_fake polygon "$BUILD/tests/fake_polygon"
  export LODESTONE_TEST_POLYGON_URL="$(head -1 "$OUT/polygon.out")"
  start_fake rithmic "$BUILD/tests/fake_rithmic"
  export LODESTONE_TEST_RITHMIC_URL="$(head -1 "$OUT/rithmic.out")"
fi

"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=$!
trap 'kill -TERM "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done' EXIT
shots_until_done screens
for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
cat "$OUT/probe.jsonl" 2>/dev/null
