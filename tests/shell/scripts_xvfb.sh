#!/usr/bin/env bash
# Indicator scripts in the desktop program under Xvfb: the hostile table runs through the
# page's runner in WebKitGTK's worker, then CL with "EMA ribbon", "MACD" in its own pane
# and the dock editor open is captured.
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

start_program

# The program restarts itself twice (the probe asks); the third run answers "done".
taken=""
for _ in $(seq 1 900); do
  for name in $(grep -o 'scripts-shot [a-z]*' "$OUT/lodestone.out" 2>/dev/null | awk '{print $2}'); do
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
node - "$OUT/probe.jsonl" "$OUT/chart.png" <<'JS'
const fs = require('node:fs');
const [file, png] = process.argv.slice(2);
const lines = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n') : [];
const r = lines.map((l) => JSON.parse(l)).find((x) => x && x.stage === 'run') ?? {};
let passed = 0, failed = 0;
const check = (name, ok, got) => { if (ok) passed++; else { failed++; console.error(`FAIL ${name}: ${JSON.stringify(got)}`); } };
const report = typeof r.report === 'string' ? r.report.split('\n') : [];
console.log(report.join('\n'));
for (const line of report) check(line.replace(/^(ok|FAIL) /, ''), line.startsWith('ok'), line);
check('hostile table ran', report.length > 15, report.length);
check('EMA ribbon draws three lines', r.ribbonLines === 3, r.ribbonLines);
check('MACD in its own pane', r.macdPane === 'lodeOscPane1', r.macdPane);
check('dock editor open', r.dock === true, r.dock);
check('editor popped out', r.detached === true, r.detached);
check('screenshot', fs.existsSync(png) && fs.statSync(png).size > 0, png);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
JS
