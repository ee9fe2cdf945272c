#!/usr/bin/env bash
# A new user's first minutes in the desktop program under Xvfb, with a fresh home and a
# fake update service on 127.0.0.1 offering 0.2.6: the first-run card, the tour's first
# card over the real frame with the update banner, then the Learn panel. Screenshots are
# kept in the output folder.
#   xvfb-run -a -s "-screen 0 1440x900x24" bash tests/shell/guidance_xvfb.sh \
#     build/lodestone-test-shell build/tests/fake_update build/guidance-test
set -uo pipefail
BIN="$(realpath "$1")"
FAKE="$(realpath "$2")"
OUT="$(realpath -m "$3")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/guidance_probe.js"

# The fake update service: its first two lines are the manifest address and the key; it
# ends when its standard input closes.
coproc FAKEP { exec "$FAKE" 0.2.6; }
FAKE_PID=$FAKEP_PID
read -r LODESTONE_TEST_UPDATE_URL <&"${FAKEP[0]}"
read -r LODESTONE_TEST_UPDATE_PUBKEY <&"${FAKEP[0]}"
export LODESTONE_TEST_UPDATE_URL LODESTONE_TEST_UPDATE_PUBKEY

"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=$!
cleanup() {
  kill -TERM "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  [ -n "${FAKEP[1]:-}" ] && eval "exec ${FAKEP[1]}>&-"
  kill "$FAKE_PID" 2>/dev/null
  wait "$FAKE_PID" 2>/dev/null
}
trap cleanup EXIT

# Each "guidance-shot NAME" line is answered with a screenshot; at most 120 s in all.
take_shots guidance 1
kill -TERM "$PID"
wait "$PID"
CODE=$?
program_ended "$CODE"
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
echo "--- screenshots:$TAKEN"
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { fs, dir, line, check, done } = require(process.argv[4]);
const r = line(0);
check('first-run card shown', r.cardShown === true, r.cardShown);
check('card centred and opaque', r.card && Math.abs(r.card.centre - r.card.windowWidth / 2) <= 1 && /^rgb\(/.test(r.card.background), r.card);
check('tour started by itself at step 1', r.tourShown === true && /^1\/\d$/.test(r.tourCount ?? '') && r.tourTitle === 'Chart types', [r.tourShown, r.tourCount, r.tourTitle]);
check('banner offers the fake release', r.bannerText === 'lodestone 0.2.6 is available.', r.bannerText);
check('closing the tour stores its key', r.tourClosed === true && r.seenKey === '1', [r.tourClosed, r.seenKey]);
check('Learn opens on its first topic', r.learnShown === true && JSON.stringify(r.learnOpen) === '["tape"]', [r.learnShown, r.learnOpen]);
for (const n of ['first-run-card', 'tour', 'learn'])
  check(`screenshot ${n}`, fs.existsSync(`${dir}/${n}.png`) && fs.statSync(`${dir}/${n}.png`).size > 0, n);
done();
JS
RES=$?
trap - EXIT
cleanup
[ "$RES" = 0 ] && [ "$CODE" = 0 ]
