#!/usr/bin/env bash
# Builds the feed reader fuzz target with clang (libFuzzer, ASan, UBSan) and runs it for a
# bounded time, seeded with the feed corpus of the tests. Skips, successfully, where clang
# or its libFuzzer runtime is missing.
#   fuzz/run_feed.sh [OUT_DIR]       FEED_FUZZ_SECONDS (default 20) bounds the run
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="${1:-build/fuzz-feed}"
SECS="${FEED_FUZZ_SECONDS:-20}"
CXX="$(command -v clang++ || true)"
if [ -z "$CXX" ]; then
  echo "feed fuzz: clang++ not found; skipped"
  exit 0
fi
mkdir -p "$OUT/corpus" "$OUT/seeds"
cp tests/fixtures/feeds/* "$OUT/seeds/"
# The reader's sources and the core helpers it uses; ICU, libxml2 and zlib from the system.
SRCS=(fuzz/feed_fuzz.cpp src/news/feed_reader.cpp src/news/feed_bytes.cpp src/news/feed_tree.cpp
      src/news/feed_salvage.cpp src/core/text.cpp src/core/dates.cpp)
if ! "$CXX" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc "${SRCS[@]}" $(pkg-config --cflags --libs libxml-2.0 icu-uc zlib fmt) \
    -o "$OUT/feed_fuzz" 2>"$OUT/build.log"; then
  if grep -q "libclang_rt.fuzzer\|fuzzer" "$OUT/build.log" && ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    echo "feed fuzz: clang has no libFuzzer runtime; skipped"
    exit 0
  fi
  cat "$OUT/build.log" >&2
  exit 1
fi

if ! "$OUT/feed_fuzz" -max_total_time="$SECS" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$OUT/" -print_final_stats=1 "$OUT/corpus" "$OUT/seeds" >"$OUT/fuzz.log" 2>&1; then
  tail -n 80 "$OUT/fuzz.log" >&2
  echo "feed fuzz: FAILED (reproducer in $OUT/crash-* or $OUT/timeout-*)" >&2
  exit 1
fi
grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$OUT/fuzz.log" || true
echo "feed fuzz: no failure in ${SECS}s"
