#!/usr/bin/env bash
# Builds the R|Protocol frame-reader fuzz target with clang (libFuzzer, ASan, UBSan) and
# runs it for a bounded time, seeded with the golden frames. Skips, successfully, where
# clang or its libFuzzer runtime is missing.
#   fuzz/run_rti.sh [BUILD_DIR] [OUT_DIR]   RTI_FUZZ_SECONDS (default 20) bounds the run
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
OUT="${2:-$BUILD/fuzz-rti}"
SECS="${RTI_FUZZ_SECONDS:-20}"
GEN="$BUILD/generated/rti"
CXX="$(command -v clang++ || true)"
if [ -z "$CXX" ]; then
  echo "rti fuzz: clang++ not found; skipped"
  exit 0
fi
if [ ! -f "$GEN/rithmic/proto/session.pb.cc" ]; then
  echo "rti fuzz: $GEN holds no generated messages (build first)" >&2
  exit 1
fi
mkdir -p "$OUT/corpus" "$OUT/seeds"
SRCS=(src/rithmic/rti.cpp src/rithmic/depth.cpp src/mbo/book.cpp src/core/log.cpp src/core/fileio.cpp src/core/secrets.cpp "$GEN"/rithmic/proto/*.pb.cc)
FLAGS=(-std=c++20 -O1 -g -DNDEBUG -Isrc -I"$GEN")
LIBS=($(pkg-config --cflags --libs protobuf fmt))
if ! "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    fuzz/rti_fuzz.cpp "${SRCS[@]}" "${LIBS[@]}" -o "$OUT/rti_fuzz" 2>"$OUT/build.log"; then
  if grep -q "libclang_rt.fuzzer\|fuzzer" "$OUT/build.log" && ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    echo "rti fuzz: clang has no libFuzzer runtime; skipped"
    exit 0
  fi
  cat "$OUT/build.log" >&2
  exit 1
fi
"$CXX" "${FLAGS[@]}" fuzz/seed_rti.cpp "${SRCS[@]}" "${LIBS[@]}" -o "$OUT/seed_rti"
"$OUT/seed_rti" "$OUT/seeds"

if ! "$OUT/rti_fuzz" -max_total_time="$SECS" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$OUT/" -print_final_stats=1 "$OUT/corpus" "$OUT/seeds" >"$OUT/fuzz.log" 2>&1; then
  tail -n 80 "$OUT/fuzz.log" >&2
  echo "rti fuzz: FAILED (reproducer in $OUT/crash-* or $OUT/timeout-*)" >&2
  exit 1
fi
grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$OUT/fuzz.log" || true
echo "rti fuzz: no failure in ${SECS}s"
