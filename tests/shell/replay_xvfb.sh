#!/usr/bin/env bash
# Bar replay in the desktop program under Xvfb with a fresh home: with a paper order resting,
# a replay from "First available bar" is stepped, trades on its own account and is exited;
# the stored paper accounts read byte for byte as before. Screenshots are kept in the output folder.
#   xvfb-run -a -s "-screen 0 1440x900x24" bash tests/shell/replay_xvfb.sh build/lodestone-test-shell build/replay-test \
#     build/tests/fake_databento
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
. "$HERE/lib.sh"
fresh_home "$OUT" "$HERE/replay_probe.js"

# The chart's bars come from fake_databento, since demo bars give no price to trade at.
serve_history "$(realpath "$3")"
start_program
shots_until_done replay
echo "--- probe"; cat "$OUT/probe.jsonl" 2>/dev/null
node - "$OUT/probe.jsonl" "$OUT" "$HERE/probe_checks.cjs" <<'JS'
const { fs, dir, line, check, done } = require(process.argv[4]);
const r = line(0);
check('a buy limit rests in the real account', (r.order ?? '').startsWith('Cancel buy limit 1 @ '), r.order);
check('the accounts were stored before the replay', r.storedBefore > 0, r.storedBefore);
check('the replay ran on the replay account', r.replayBar === true && (r.account ?? '').startsWith('Replay'), [r.replayBar, r.account]);
const close = Number(r.replayClose);
check('quick trade priced from the replayed close', Math.abs(Number(r.replayAsk) - close) < 0.05, [r.replayAsk, close]);
check('the replay account bought at the replayed ask', (r.replayPosition ?? '').startsWith(`+1 @ ${r.replayAsk}`), [r.replayPosition, r.replayAsk]);
check('nothing was stored during the replay', r.during === true, r.during);
check('the stored accounts are byte-identical after Exit', r.same === true, r.same);
check('the real account is active again and flat', (r.accountAfter ?? '').startsWith('Paper') && (r.positionAfter ?? '').startsWith('Flat'), [r.accountAfter, r.positionAfter]);
for (const n of ['replay', 'after'])
  check(`screenshot ${n}`, fs.existsSync(`${dir}/${n}.png`) && fs.statSync(`${dir}/${n}.png`).size > 0, n);
done();
JS
