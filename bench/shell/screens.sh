#!/usr/bin/env bash
# Pictures of the desktop program as a trader sees it, for review: at 1100x700 and 1440x900,
# a paper run (fake data feed with a price: orders with exits, a position, an alert, a
# moving average, drawings, the 2-up grid, the forecast legend, the compare search) and a
# newcomer's run (the first-run card with a Polygon key on the fake Polygon, demo futures,
# Rithmic connected on the fake gateway). Each run has a fresh home; the PNGs land in OUT.
#   bench/shell/screens.sh [BUILD] [OUT]        (SCREENS_SIZES to choose sizes)
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(realpath "${1:-$HERE/../../build}")"
OUT="$(realpath -m "${2:-$BUILD/screens}")"
mkdir -p "$OUT"
# The paper book is made by the interface's own account manager, bundled into the probe.
"$HERE/../../ui/node_modules/.bin/esbuild" "$HERE/screens_seed.ts" --bundle --format=iife --global-name=Seed \
  --outfile="$OUT/seed.js" --log-level=warning
for size in ${SCREENS_SIZES:-1100x700 1440x900}; do
  for run in paper newcomer; do
    xvfb-run -a -s "-screen 0 ${size}x24" dbus-run-session -- \
      bash "$HERE/screens_run.sh" "$BUILD" "$OUT/run-$run-$size" "$run" "$OUT/seed.js" >"$OUT/$run-$size.log" 2>&1 || true
    for png in "$OUT/run-$run-$size"/*.png; do
      [ -f "$png" ] && cp "$png" "$OUT/$(basename "$png" .png)-$size.png"
    done
    echo "$run $size: $(tail -n 1 "$OUT/run-$run-$size/probe.jsonl" 2>/dev/null | cut -c1-300)"
  done
done
ls "$OUT"/*.png
