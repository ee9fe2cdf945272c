#!/usr/bin/env bash
# The sample-script benchmark (bench/scriptsBench.mjs) in WebKitGTK's script worker: the
# desktop test build under Xvfb, a fresh home. Prints the figures as JSON.
#   xvfb-run -a -s "-screen 0 1440x900x24" bash ui/bench/scripts_webkit.sh build/lodestone-test-shell build/scripts-bench
set -uo pipefail
BIN="$(realpath "$1")"
OUT="$(realpath -m "$2")"
HERE="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$OUT"
mkdir -p "$OUT/home"
export HOME="$OUT/home" XDG_DATA_HOME="$OUT/home/data" XDG_STATE_HOME="$OUT/home/state" \
  XDG_CACHE_HOME="$OUT/home/cache" XDG_CONFIG_HOME="$OUT/home/config"
node --input-type=module - "$HERE/scriptsBench.mjs" "$OUT/probe.js" <<'JS' || exit 1
import { writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
const [bench, out] = process.argv.slice(2);
const { scriptsBenchSource } = await import(pathToFileURL(bench).href);
writeFileSync(out, `const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
if (localStorage.getItem('lodestone.dataOnboarded') === null) {
  for (const k of ['lodestone.dataOnboarded', 'lodestone.tour.seen.v1']) localStorage.setItem(k, '1');
  await sleep(500);
  return { restart: true };
}
for (let t = 0; t < 300 && !window.__lodeScripts; t++) await sleep(100);
return { figures: JSON.parse(await ${scriptsBenchSource()}) };
`);
JS
export LODESTONE_SHELL_PROBE="$OUT/probe.js" LODESTONE_SHELL_PROBE_OUT="$OUT/probe.jsonl"
if [ "$(id -u)" = 0 ] && ! bwrap --ro-bind / / --unshare-user --unshare-pid true 2>/dev/null; then
  export LODESTONE_SHELL_NO_SANDBOX=1
fi
"$BIN" >"$OUT/lodestone.out" 2>&1 &
PID=$!
for _ in $(seq 1 600); do
  grep -q '"figures"\|"error"' "$OUT/probe.jsonl" 2>/dev/null && break
  sleep 0.5
done
kill -TERM "$PID" 2>/dev/null
wait "$PID" 2>/dev/null
grep '"figures"\|"error"' "$OUT/probe.jsonl"
