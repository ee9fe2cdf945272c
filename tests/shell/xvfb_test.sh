#!/usr/bin/env bash
# Runs the desktop program under Xvfb (started by xvfb-run) with its packaged interface:
# the probe checks the page, the bridge, events, frames and served files, restarts the
# program and checks that local storage survived; a screenshot is kept as an artifact.
#   xvfb-run -a bash tests/shell/xvfb_test.sh build/lodestone build/shell-test
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/probe.js"

start_program

# Before the page paints, the window already shows the dark page background, never the
# toolkit's light grey: frames grabbed right after the start must all be dark.
EARLY_OK=1
for i in 1 2 3 4; do
  sleep 0.15
  import -window root "$OUT/early-$i.png" 2>/dev/null || continue
  LIGHT="$(convert "$OUT/early-$i.png" -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null || echo 0)"
  if awk -v l="$LIGHT" 'BEGIN { exit !(l > 0.5) }'; then
    echo "early frame $i is light (mean $LIGHT): the window showed before its page background"
    EARLY_OK=0
  fi
done

# Wait for both probe runs (the second after the restart), at most 8 minutes (a busy machine).
for _ in $(seq 1 960); do
  [ -f "$OUT/probe.jsonl" ] && [ "$(wc -l <"$OUT/probe.jsonl")" -ge 2 ] && break
  if ! kill -0 "$PID" 2>/dev/null; then echo "the program ended early"; break; fi
  sleep 0.5
done
sleep 1
import -window root "$OUT/screenshot.png" || echo "screenshot failed"
kill -TERM "$PID"
wait "$PID"
CODE=$?
trap - EXIT
program_ended "$CODE"
echo "--- program output"; cat "$OUT/lodestone.out"
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node "$HERE/check_probe.mjs" "$OUT/probe.jsonl" "$HERE/../../src/desktop/config.hpp" && [ "$CODE" = 0 ] && [ -s "$OUT/screenshot.png" ] && [ "$EARLY_OK" = 1 ]
