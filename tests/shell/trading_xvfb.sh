#!/usr/bin/env bash
# Order entry in the desktop program under Xvfb with a fresh home: a paper order from the
# depth ladder and a quick-trade buy survive a restart; the account manager's export lands
# in the download folder. Screenshots are kept in the output folder.
# The chart's bars come from fake_databento, since demo bars give no price to trade at.
#   xvfb-run -a -s "-screen 0 1440x900x24" bash tests/shell/trading_xvfb.sh build/lodestone-test-shell build/trading-test \
#     build/tests/fake_databento
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/trading_probe.js"

serve_history "$(realpath "$3")"
start_program

take_shots trading
sleep 1
kill -TERM "$PID"
wait "$PID"
CODE=$?
trap - EXIT
program_ended "$CODE"
kill "$FAKE_PID" 2>/dev/null
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
ls -la "$OUT/home/Downloads" 2>/dev/null
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { fs, dir, line, check, done } = require(process.argv[4]);
const r = line(1);
check('the ladder order survived the restart', r.marker === 'S 1' && (r.markerTitle ?? '').startsWith('Cancel sell limit 1 @ '), [r.marker, r.markerTitle]);
check('the quick-trade position survived the restart', typeof r.position === 'string' && r.position.startsWith('+1 @ '), r.position);
check('the account bar shows one open position', r.account?.Open === '1', r.account);
check('the account manager opened', r.managerTitle === 'Accounts' && (r.manager?.[0] ?? 0) > 300, [r.managerTitle, r.manager]);
check('the broker picker lists 17 brokers', r.tiles === 17, r.tiles);
check("Alpaca's key-pair card", r.cardTitle === 'Connect Alpaca', r.cardTitle);
const today = new Date().toISOString().slice(0, 10);
const saved = `${dir}/home/Downloads/lodestone-accounts-${today}.json`;
const mode = fs.existsSync(saved) ? (fs.statSync(saved).mode & 0o777).toString(8) : null;
check('Export saved the dated file, private', mode === '600', [saved, mode]);
let exported = null;
try { exported = JSON.parse(fs.readFileSync(saved, 'utf8')); } catch {}
check('the saved file holds the paper accounts', Array.isArray(exported?.metas) && exported.metas.length >= 1, exported && Object.keys(exported));
for (const n of ['desk', 'manager', 'picker', 'alpaca'])
  check(`screenshot ${n}`, fs.existsSync(`${dir}/${n}.png`) && fs.statSync(`${dir}/${n}.png`).size > 0, n);
done();
JS
RES=$?
[ "$RES" = 0 ] && [ "$CODE" = 0 ]
