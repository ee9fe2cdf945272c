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

shots_until_done marks
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { lines, rows, stage, check, screenshots, done } = require(process.argv[4]);
const news = stage('news');
const ba = stage('bidask');
check('badge', news.badge === 'Latest updates', news.badge);
check('event marks', news.marks > 0 && news.marks <= 60, news.marks);
check('card rows', news.rows > 0 && news.rows <= 8, news.rows);
check('card heading', news.head === 'Latest updates', news.head);
check('popup', typeof news.popup === 'string' && news.popup.length > 0, news.popup);
check('bid and ask lines', Array.isArray(ba.inside) && ba.inside.length === 2, ba.inside);
screenshots(['card', 'popup', 'bidask']);
done();
JS
