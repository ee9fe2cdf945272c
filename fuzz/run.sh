#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for a bounded
# time: the DBN record framer, then the request reader. Skips, successfully, where clang or
# its libFuzzer runtime is missing.
#   fuzz/run.sh [OUT_DIR]       DBN_FUZZ_SECONDS and REQUEST_FUZZ_SECONDS (default 20 each)
#                               bound the runs
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="${1:-build/fuzz}"
SECS="${DBN_FUZZ_SECONDS:-20}"
CXX="$(command -v clang++ || true)"
if [ -z "$CXX" ]; then
  echo "dbn fuzz: clang++ not found; skipped"
  exit 0
fi
mkdir -p "$OUT/corpus" "$OUT/seeds"
if ! "$CXX" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc fuzz/dbn_fuzz.cpp src/databento/dbn.cpp $(pkg-config --cflags --libs libzstd fmt) \
    -o "$OUT/dbn_fuzz" 2>"$OUT/build.log"; then
  if grep -q "libclang_rt.fuzzer\|fuzzer" "$OUT/build.log" && ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    echo "dbn fuzz: clang has no libFuzzer runtime; skipped"
    exit 0
  fi
  cat "$OUT/build.log" >&2
  exit 1
fi

# Seeds: a version-2 stream with an OHLCV record and a trade, plain (mode 0x01) and
# fed a byte at a time (mode 0x00).
meta() { printf 'DBN\x02\x78\x00\x00\x00'; head -c 120 /dev/zero; }
ohlcv() { printf '\x0e\x21\x01\x00\x2a\x00\x00\x00'; head -c 8 /dev/zero; head -c 40 /dev/zero | tr '\0' '\1'; }
trade() { printf '\x0c\x00\x01\x00\x2a\x00\x00\x00'; head -c 8 /dev/zero; head -c 32 /dev/zero | tr '\0' '\2'; }
{ printf '\x01'; meta; ohlcv; trade; } >"$OUT/seeds/v2"
{ printf '\x00'; meta; ohlcv; } >"$OUT/seeds/bytewise"
{ printf '\x01'; meta; printf '\x00'; head -c 15 /dev/zero; } >"$OUT/seeds/zero-length"

if ! "$OUT/dbn_fuzz" -max_total_time="$SECS" -max_len=8192 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$OUT/" -print_final_stats=1 "$OUT/corpus" "$OUT/seeds" >"$OUT/fuzz.log" 2>&1; then
  tail -n 80 "$OUT/fuzz.log" >&2
  echo "dbn fuzz: FAILED (reproducer in $OUT/crash-* or $OUT/timeout-*)" >&2
  exit 1
fi
grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$OUT/fuzz.log" || true
echo "dbn fuzz: no failure in ${SECS}s"

# The request reader: any bytes as a request line, through the reading the headless driver
# and the window bridge share.
RSECS="${REQUEST_FUZZ_SECONDS:-20}"
ROUT="$OUT/request"
mkdir -p "$ROUT/corpus" "$ROUT/seeds"
if ! "$CXX" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc fuzz/request_fuzz.cpp src/cmd/read.cpp src/cmd/json_scan.cpp \
    src/cmd/describe.cpp src/core/text.cpp $(pkg-config --cflags --libs fmt icu-uc) \
    -o "$ROUT/request_fuzz" 2>"$ROUT/build.log"; then
  cat "$ROUT/build.log" >&2
  exit 1
fi
printf '%s' '{"cmd":"scalars","args":{"s":"x","b":true,"f":1.5,"i":-3,"l":9,"u":4,"a":[null]}}' >"$ROUT/seeds/scalars"
printf '%s' '{"cmd":"lists","args":{"strs":["a"],"rows":[["k","n",["t"],1]],"universe":[{"symbol":"ES","name":"E"}],"messages":[{"role":"user","content":"hi"}],"candles":[[1,1,2,0.5,1,10]]}}' >"$ROUT/seeds/lists"
printf '%s' '{"cmd":"bytes","args":{"bytes":[0,255,7],"name":"a\u00e9\ud83d\ude00"}}' >"$ROUT/seeds/bytes"
printf '%s' '{"\ud800":1,"cmd":"none"}' >"$ROUT/seeds/surrogate"
if ! "$ROUT/request_fuzz" -max_total_time="$RSECS" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$ROUT/" -print_final_stats=1 "$ROUT/corpus" "$ROUT/seeds" >"$ROUT/fuzz.log" 2>&1; then
  tail -n 80 "$ROUT/fuzz.log" >&2
  echo "request fuzz: FAILED (reproducer in $ROUT/crash-* or $ROUT/timeout-*)" >&2
  exit 1
fi
grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$ROUT/fuzz.log" || true
echo "request fuzz: no failure in ${RSECS}s"
