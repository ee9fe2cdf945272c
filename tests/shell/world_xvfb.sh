#!/usr/bin/env bash
# The world monitor in the desktop program under Xvfb with a fresh home: the War Room (the
# map, or the text that says WebGL could not start), the news panel and the calendar's Lite
# week. The backend's world services are a closed local port, so the views show their demo
# content and say so. Screenshots are kept in the output folder.
#   xvfb-run -a -s "-screen 0 1440x900x24" bash tests/shell/world_xvfb.sh build/lodestone-test-shell build/world-test
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/world_probe.js"

start_program

# Each "world-shot NAME" line is answered with a screenshot.
take_shots world
# A line announced just before the probe ended (a slow, loaded machine) still gets its shot.
new_shots world
kill -TERM "$PID"
wait "$PID"
CODE=$?
trap - EXIT
program_ended "$CODE"
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { fs, dir, rows, line, check, done } = require(process.argv[4]);
const r = line(1);
const w = r.warroom ?? {};
check('the map box fills the page', Array.isArray(w.size) && w.size[0] > 600 && w.size[1] > 400, w.size);
check('the map or the WebGL text, never a blank',
  w.canvas === true || w.error === 'Map unavailable: WebGL could not start on this system.', w);
check('demo aircraft marked synthetic', w.source === '○ synthetic (feed unreachable)' && w.total === '8 aircraft', w);
check('news shows the demo events with the marker', r.news?.rows > 0 && /^DEMO/.test(r.news?.marker ?? ''), r.news);
check('calendar shows the demo week with the marker', r.calendar?.rows === 7 && /^DEMO/.test(r.calendar?.marker ?? ''), r.calendar);
const allowed = ['https://basemaps.cartocdn.com/', 'https://api.weather.gov/', 'https://eonet.gsfc.nasa.gov/', 'https://api.rainviewer.com/'];
check('page fetches only the world hosts (answered locally)', Array.isArray(r.outside) && r.outside.every((u) => allowed.some((a) => u.startsWith(a))), r.outside);
check('the top bar search lists catalogue matches', (r.search ?? []).includes('GC'), r.search);
for (const n of ['warroom', 'news', 'calendar', 'search'])
  check(`screenshot ${n}`, fs.existsSync(`${dir}/${n}.png`) && fs.statSync(`${dir}/${n}.png`).size > 0, n);
done();
JS
RES=$?
[ "$RES" = 0 ] && [ "$CODE" = 0 ]
