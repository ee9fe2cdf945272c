#!/usr/bin/env bash
# Order flow in the desktop program under Xvfb: the footprint of the Bitcoin perpetual fed
# by Kraken trade batches, then the synthetic depth heatmap on CL; both captured.
#   xvfb-run -a -s "-screen 0 1440x900x24" bash tests/shell/orderflow_xvfb.sh \
#     build/lodestone-test-shell build/orderflow-test
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/orderflow_probe.js"

start_program

shots_until_done orderflow
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { stage, check, screenshots, done } = require(process.argv[4]);
const fp = stage('footprint');
const heat = stage('heatmap');
check('footprint bars drawn', fp.footprintBars > 0, fp.footprintBars);
check('buy cells', fp.buyCells > 0, fp.buyCells);
check('sell cells', fp.sellCells > 0, fp.sellCells);
check('synthetic heatmap', heat.heatmap === 'synthetic', heat.heatmap);
check('heatmap columns', heat.heatColumns > 100, heat.heatColumns);
check('synthetic tag', heat.tag === 'Depth heatmap · synthetic feed (no live MBP-10 yet)', heat.tag);
screenshots(['footprint', 'heatmap']);
done();
JS
