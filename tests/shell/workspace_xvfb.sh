#!/usr/bin/env bash
# The trader's workspace in the desktop program under Xvfb with a fresh home: a stored
# "4 × 2" grid of eight charts in two link groups and a watch list of futures and stocks,
# restored after a restart. The screenshot is kept in the output folder.
#   xvfb-run -a -s "-screen 0 1440x900x24" bash tests/shell/workspace_xvfb.sh build/lodestone-test-shell build/workspace-test
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/workspace_probe.js"

start_program

# Each "workspace-shot NAME" line is answered with a screenshot.
take_shots workspace
kill -TERM "$PID"
wait "$PID"
CODE=$?
trap - EXIT
program_ended "$CODE"
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { fs, dir, line, check, done } = require(process.argv[4]);
const r = line(1);
check('eight cells in the 4 × 2 arrangement', r.cells === 8 && r.layout === '8', [r.cells, r.layout]);
check('two link colours', new Set(r.links ?? []).size === 2 && (r.links ?? []).length === 4, r.links);
check('watchlist in two sections', JSON.stringify(r.sections) === '["Futures","Stocks"]', r.sections);
check('the focused chart draws into the shared toolbar', r.toolbarHosted === true, r.toolbarHosted);
check('ticker tape drawn', typeof r.tape === 'string' && r.tape.startsWith('ticker-tape'), r.tape);
check('picker lists the seven arrangements', (r.picker ?? []).length === 7, r.picker);
check('a layout saved from the menu', JSON.stringify(r.layouts) === '["Morning futures"]', r.layouts);
for (const n of ['grid', 'picker', 'layouts'])
  check(`screenshot ${n}`, fs.existsSync(`${dir}/${n}.png`) && fs.statSync(`${dir}/${n}.png`).size > 0, n);
done();
JS
RES=$?
[ "$RES" = 0 ] && [ "$CODE" = 0 ]
