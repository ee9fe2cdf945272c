#!/usr/bin/env bash
# The chart's own marks in the desktop program under Xvfb: the news badge's card and a
# mark's popup on CL, then the bid and ask lines of the Bitcoin perpetual fed by Kraken
# book snapshots; each captured.
#   xvfb-run -a -s "-screen 0 1440x900x24" bash tests/shell/marks_xvfb.sh \
#     build/lodestone-test-shell build/marks-test
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/marks_probe.js"

start_program

taken=""
for _ in $(seq 1 900); do
  for name in $(grep -o 'marks-shot [a-z]*' "$OUT/lodestone.out" 2>/dev/null | awk '{print $2}'); do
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
const news = rows.find((x) => x && x.stage === 'news') ?? {};
const ba = rows.find((x) => x && x.stage === 'bidask') ?? {};
let passed = 0, failed = 0;
const check = (name, ok, got) => { if (ok) passed++; else { failed++; console.error(`FAIL ${name}: ${JSON.stringify(got)}`); } };
check('badge', news.badge === 'Latest updates', news.badge);
check('event marks', news.marks > 0 && news.marks <= 60, news.marks);
check('card rows', news.rows > 0 && news.rows <= 8, news.rows);
check('card heading', news.head === 'Latest updates', news.head);
check('popup', typeof news.popup === 'string' && news.popup.length > 0, news.popup);
check('bid and ask lines', Array.isArray(ba.inside) && ba.inside.length === 2, ba.inside);
for (const shot of ['card', 'popup', 'bidask']) {
  const png = `${dir}/${shot}.png`;
  check(`screenshot ${shot}`, fs.existsSync(png) && fs.statSync(png).size > 0, png);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
JS
