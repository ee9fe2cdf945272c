#!/usr/bin/env bash
# The live books as a trader's install meets them: a data folder from earlier runs (three
# recorded pairs, a log with a cut-short tail, one that is not a book log), lodestone-cli
# on fake_kraken_ws, a spot pair and a perpetual charted, then a corrupted update.
# Usage: books_cli.sh LODESTONE_CLI FAKE_KRAKEN_WS [WORK_DIR]
set -euo pipefail
cli=$1
fake=$2
work=${3:-$(mktemp -d)}
rm -rf "$work" && mkdir -p "$work"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
data=$XDG_DATA_HOME/com.lodestone.desktop
mkdir -p "$data"
printf '["SOL/USD","PF_XBTUSD","ETH/USD"]' > "$data/recorded-pairs.json"
python3 - "$data" <<'PY'
import struct, sys, time
d = sys.argv[1]
t = int(time.time() * 1000) - 3600 * 1000
rec = struct.pack('<qfH', t, 3200.5, 2) + struct.pack('<ffff', 3200.0, 1.5, 3201.0, 2.0)
open(d + '/book-ETHUSD.bin', 'wb').write(b'ZQH1' + rec + b'\x01' * 7)
open(d + '/book-SOLUSD.bin', 'wb').write(b'XXXX' + b'\x00' * 20)
PY

fifo_fake=$work/fake.in
fifo_cli=$work/cli.in
mkfifo "$fifo_fake" "$fifo_cli"
"$fake" < "$fifo_fake" > "$work/fake.out" 2> "$work/fake.err" &
fake_pid=$!
exec 7> "$fifo_fake"
for _ in $(seq 600); do [ "$(wc -l < "$work/fake.out")" -ge 2 ] && break; sleep 0.1; done
spot=$(sed -n 1p "$work/fake.out")
futures=$(sed -n 2p "$work/fake.out")
"$cli" --kraken-spot-ws="$spot" --kraken-futures-ws="$futures" < "$fifo_cli" > "$work/cli.out" 2> "$work/cli.err" &
cli_pid=$!
exec 8> "$fifo_cli"

out=$work/cli.out
fail() { echo "FAIL: $*" >&2; exit 1; }
# Lines of the output holding every given text (no early-exiting pipes under pipefail).
has() {
  python3 - "$out" "$@" <<'PY'
import sys
path, needles = sys.argv[1], sys.argv[2:]
sys.exit(0 if any(all(n in line for n in needles) for line in open(path)) else 1)
PY
}
# logged TEXT [COUNT]: the program's log holds TEXT on at least COUNT lines.
logged() {
  local log
  log=$(find "$XDG_STATE_HOME" -name lodestone.log 2>/dev/null | head -1)
  [ -n "$log" ] && [ "$(grep -cF -- "$1" "$log")" -ge "${2:-1}" ]
}
# Every pair's book log is whole and private, with a record from this run (ETH's after the old one).
books_ok() {
  python3 - "$data" <<'PY'
import os, stat, struct, sys, time
d = sys.argv[1]
for pair in ('BTCUSD', 'ETHUSD', 'SOLUSD'):
    p = f'{d}/book-{pair}.bin'
    b = open(p, 'rb').read()
    assert b[:4] == b'ZQH1', pair
    assert stat.S_IMODE(os.stat(p).st_mode) == 0o600, (pair, oct(os.stat(p).st_mode))
    at, recs = 4, []
    while at < len(b):
        assert len(b) - at >= 14, (pair, 'tail')
        t, mid, n = struct.unpack_from('<qfH', b, at)
        assert len(b) - at - 14 >= 8 * n, (pair, 'levels')
        recs.append((t, mid, n))
        at += 14 + 8 * n
    assert recs, pair
    if pair == 'ETHUSD':
        assert recs[0][2] == 2 and recs[0][0] < time.time() * 1000 - 3000 * 1000, recs[0]
        assert len(recs) >= 2
PY
}
# until_true COMMAND...: waits for COMMAND to succeed, a minute at most.
until_true() {
  for _ in $(seq 600); do "$@" 2>/dev/null && return 0; sleep 0.1; done
  fail "waited a minute for: $*"
}
until_true books_ok
echo '{"cmd":"kraken_book_start","args":{"product":"SOL/USD"}}' >&8
until_true has '"event":"kraken-book",' '"product":"SOL/USD"' '"heat_bids"' '"heat_asks"'
until_true has '"event":"kraken-trade"' '"product":"SOL/USD"'
echo '{"cmd":"kraken_book_history","args":{"product":"BTC/USD"}}' >&8
echo '{"cmd":"kraken_book_start","args":{"product":"PF_XBTUSD"}}' >&8
until_true has '{"ok":[{"t":' '"w":5000'
until_true has '"event":"kraken-book",' '"product":"PF_XBTUSD"' '"heat_bids"'
echo corrupt >&7
until_true logged 'spot session error (BTC/USD): book checksum mismatch'
until_true logged 'spot session open (BTC/USD)' 2
exec 8>&-
wait "$cli_pid" || true
exec 7>&-
wait "$fake_pid" || true

log=$(find "$XDG_STATE_HOME" -name lodestone.log | head -1)
grep -qF 'background book recorders up: 3 pairs (flagships ["BTC/USD", "ETH/USD"])' "$log" || fail "recorders line"
grep -qF 'spot session error (BTC/USD): book checksum mismatch' "$log" || fail "checksum line"
[ "$(grep -cF 'spot session open (BTC/USD)' "$log")" -ge 2 ] || fail "second open"
[ "$(cat "$data/recorded-pairs.json")" = '["SOL/USD"]' ] || fail "recorded pairs: $(cat "$data/recorded-pairs.json")"
[ -e "$data/book-SOLUSD.bin.bad" ] || fail "SOL set aside"
books_ok || fail "book logs"
has '{"event":"kraken-book-status","payload":"up"}' || fail "status up"
has '"event":"kraken-book",' '"product":"SOL/USD"' '"heat_bids"' '"heat_asks"' || fail "SOL book"
has '"event":"kraken-trade"' '"product":"SOL/USD"' || fail "SOL trades"
has '{"ok":[{"t":' '"w":5000' || fail "history columns"
has '"event":"kraken-book",' '"product":"PF_XBTUSD"' '"heat_bids"' || fail "perpetual heat"
echo "books_cli: ok"
