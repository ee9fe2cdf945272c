#!/usr/bin/env bash
# The review pages in the desktop program under Xvfb with a fresh home: a scripted paper
# day of quick-trade round trips, journal entries from the PERFORMANCE tab, an account held
# elsewhere on ALL ACCOUNTS and the Notes panel. Screenshots are kept in the output folder.
#   xvfb-run -a -s "-screen 0 1440x900x24" bash tests/shell/review_xvfb.sh build/lodestone-test-shell build/review-test \
#     build/tests/fake_databento
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/review_probe.js"

# The chart's bars come from fake_databento, since demo bars give no price to trade at.
serve_history "$(realpath "$3")"
start_program

take_shots review
sleep 1
kill -TERM "$PID"
wait "$PID"
CODE=$?
trap - EXIT
program_ended "$CODE"
kill "$FAKE_PID" 2>/dev/null
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { fs, dir, lines, line, check, done } = require(process.argv[4]);
const r = line(1);
check('the paper day closed six trades', r.ledgerRows === 6, r.ledgerRows);
check('eight tiles', Array.isArray(r.tiles) && r.tiles.length === 8, r.tiles);
check('a balance curve', r.curve === 1, r.curve);
check('daily bars', r.bars >= 1, r.bars);
check('a calendar month', r.calendar >= 28, r.calendar);
check('setups from the journal', Array.isArray(r.setups) && r.setups.includes('level'), r.setups);
check('three peek lines', r.peeks === 3, r.peeks);
check('the merge to zero left no ES row', JSON.stringify(r.trackedRows) === JSON.stringify(['LCL', 'SAAPL', 'LNVDA']), r.trackedRows);
check('only the typed-in CL is unpriced', r.unpriced === 'Unpriced1', r.unpriced);
check('the old notes text carried over', Array.isArray(r.notes) && r.notes.length === 2, r.notes);
for (const n of ['ledger', 'performance', 'performance-trades', 'tracker', 'notes'])
  check(`screenshot ${n}`, fs.existsSync(`${dir}/${n}.png`) && fs.statSync(`${dir}/${n}.png`).size > 0, n);
done();
JS
RES=$?
[ "$RES" = 0 ] && [ "$CODE" = 0 ]
