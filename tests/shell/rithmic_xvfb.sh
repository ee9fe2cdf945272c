#!/usr/bin/env bash
# Rithmic in the desktop program under Xvfb against fake_rithmic, with a fresh home and a
# private keyring: connecting from the card, the badge, the ladder, the quick-trade panel's
# prices on the tick grid and a market buy.
# Screenshots are kept in the output folder.
#   dbus-run-session -- xvfb-run -a -s "-screen 0 1440x900x24" \
#     bash tests/shell/rithmic_xvfb.sh build/lodestone-test-shell build/tests/fake_rithmic build/rithmic-test
set -uo pipefail
BIN="$(realpath "$1")"
FAKE="$(realpath "$2")"
OUT="$(realpath -m "$3")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/rithmic_probe.js"
mkfifo "$OUT/fake.in"
"$FAKE" <"$OUT/fake.in" >"$OUT/fake.out" 2>"$OUT/fake.log" &
FAKE_PID=$!
exec 8>"$OUT/fake.in"
for _ in $(seq 1 600); do [ -s "$OUT/fake.out" ] && break; sleep 0.1; done
export LODESTONE_TEST_RITHMIC_URL="$(head -1 "$OUT/fake.out")"

"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=$!
cleanup() {
  kill -TERM "$PID" 2>/dev/null; wait "$PID" 2>/dev/null
  exec 8>&-; wait "$FAKE_PID" 2>/dev/null
  [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
}
trap cleanup EXIT
take_shots rithmic 1
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
echo "--- order requests at the fake"; grep -E "<- (312|314|316|328|330) " "$OUT/fake.log" | cut -c1-200
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { fs, dir, line, check, done } = require(process.argv[4]);
const r = line(0);
const log = fs.existsSync(`${dir}/fake.log`) ? fs.readFileSync(`${dir}/fake.log`, 'utf8') : '';
check('the card lists the fake systems and the later ones', JSON.stringify(r.systems) === JSON.stringify(['Rithmic Test', 'Rithmic 01', 'Rithmic 04 Colo — after certification', 'Rithmic Paper Trading — after certification']), r.systems);
check('the card connected', r.result === 'Connected to Rithmic Test. Charts, depth and trading run on this connection.', r.result);
check('Rithmic is the active broker', r.activeBroker === 'rithmic', r.activeBroker);
check('the attribution badge shows', r.badge === true, r.badge);
check("the ladder follows NQ's book", r.ladderTitle === 'DOM · NQ' && r.ladderRows > 0, [r.ladderTitle, r.ladderRows]);
const onGrid = (t) => /^\d+\.\d\d$/.test(t ?? '') && Math.abs(Number(t) * 4 - Math.round(Number(t) * 4)) < 1e-9;
check('the quick-trade prices sit on the 0.25 grid, bid under ask', r.sides?.length === 2 && r.sides.every(onGrid) && Number(r.sides[0]) < Number(r.sides[1]), r.sides);
check('the market buy is placed', (r.toast ?? '').includes('buy 1 NQ at market (Rithmic)'), r.toast);
check('one market order reached the fake', (log.match(/<- 312 RequestNewOrder .*"price_type":2/g) ?? []).length === 1, null);
check('the position follows the fill', (r.position ?? '').startsWith('+1'), r.position);
for (const n of ['form', 'connected', 'ladder', 'desk'])
  check(`screenshot ${n}`, fs.existsSync(`${dir}/${n}.png`) && fs.statSync(`${dir}/${n}.png`).size > 0, n);
done();
JS
