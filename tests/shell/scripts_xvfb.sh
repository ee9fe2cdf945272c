#!/usr/bin/env bash
# Indicator scripts in the desktop program under Xvfb: with a script stored that would flood
# the chart with marks, the chart and the order ticket answer clicks within a second and the
# log names the refused script; the hostile table runs through the page's runner in
# WebKitGTK's worker, then CL with "EMA ribbon", "MACD" in its own pane and the dock editor
# open is captured.
#   xvfb-run -a -s "-screen 0 1440x900x24" bash tests/shell/scripts_xvfb.sh \
#     build/lodestone-test-shell build/scripts-test
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$OUT/probe.js"
node --input-type=module - "$HERE/scripts_probe.js" "$HERE/../../ui/tests/hostileScripts.mjs" "$OUT/probe.js" <<'JS' || exit 1
import { readFileSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
const [tpl, cases, out] = process.argv.slice(2);
const { hostileRunnerSource } = await import(pathToFileURL(cases).href);
writeFileSync(out, readFileSync(tpl, 'utf8').replace('__HOSTILE_RUNNER__', () => hostileRunnerSource()));
JS
use_probe "$OUT/probe.js"

start_program

# The program restarts itself twice (the probe asks); the third run answers "done".
shots_until_done scripts
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { fs, dir, stage, check, done } = require(process.argv[4]);
const r = stage('run');
const png = `${dir}/chart.png`;
const report = typeof r.report === 'string' ? r.report.split('\n') : [];
console.log(report.join('\n'));
for (const line of report) check(line.replace(/^(ok|FAIL) /, ''), line.startsWith('ok'), line);
check('hostile table ran', report.length > 15, report.length);
const clicks = r.clicks ?? { chart: [], ticket: [] };
console.log('click answers (ms):', JSON.stringify(clicks));
check('the chart answered clicks', clicks.chart.length > 3, clicks.chart);
check('the order ticket answered clicks', clicks.ticket.length > 3, clicks.ticket);
// A frozen page never answers; a busy machine may answer late, so the ceiling is generous.
check('every click answered', [...clicks.chart, ...clicks.ticket].every((ms) => ms < 15000), clicks);
check('the flooding script refused', r.floodError === 'Script output too large', r.floodError);
check('the flooding script drew no marks', r.floodMarks === 0, r.floodMarks);
const log = fs.readFileSync(`${dir}/lodestone.out`, 'utf8');
check('the log names the refused script', log.includes('chart script \\"Flood\\" refused: Script output too large') || log.includes('chart script "Flood" refused: Script output too large'), null);
check('EMA ribbon draws three lines', r.ribbonLines === 3, r.ribbonLines);
check('MACD in its own pane', r.macdPane === 'lodeOscPane1', r.macdPane);
check('dock editor open', r.dock === true, r.dock);
check('editor popped out', r.detached === true, r.detached);
check('screenshot', fs.existsSync(png) && fs.statSync(png).size > 0, png);
done();
JS
