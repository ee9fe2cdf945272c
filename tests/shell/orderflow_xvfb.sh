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

taken=""
for _ in $(seq 1 900); do
  for name in $(grep -o 'orderflow-shot [a-z]*' "$OUT/lodestone.out" 2>/dev/null | awk '{print $2}'); do
    case " $taken " in *" $name "*) continue ;; esac
    import -window root "$OUT/$name.png" || echo "screenshot $name failed"
    taken="$taken $name"
  done
  grep -q '"done":true' "$OUT/probe.jsonl" 2>/dev/null && break
  grep -q '"error"' "$OUT/probe.jsonl" 2>/dev/null && break
  sleep 0.2
done
kill -TERM "$PID" 2>/dev/null
wait "$PID" 2>/dev/null
trap - EXIT
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node - "$OUT/probe.jsonl" "$OUT" <<'JS'
const fs = require('node:fs');
const [file, dir] = process.argv.slice(2);
const lines = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n') : [];
const rows = lines.map((l) => JSON.parse(l));
const fp = rows.find((x) => x && x.stage === 'footprint') ?? {};
const heat = rows.find((x) => x && x.stage === 'heatmap') ?? {};
let passed = 0, failed = 0;
const check = (name, ok, got) => { if (ok) passed++; else { failed++; console.error(`FAIL ${name}: ${JSON.stringify(got)}`); } };
check('footprint bars drawn', fp.footprintBars > 0, fp.footprintBars);
check('buy cells', fp.buyCells > 0, fp.buyCells);
check('sell cells', fp.sellCells > 0, fp.sellCells);
check('synthetic heatmap', heat.heatmap === 'synthetic', heat.heatmap);
check('heatmap columns', heat.heatColumns > 100, heat.heatColumns);
check('synthetic tag', heat.tag === 'Depth heatmap · synthetic feed (no live MBP-10 yet)', heat.tag);
for (const shot of ['footprint', 'heatmap']) {
  const png = `${dir}/${shot}.png`;
  check(`screenshot ${shot}`, fs.existsSync(png) && fs.statSync(png).size > 0, png);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
JS
