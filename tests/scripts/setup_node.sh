#!/usr/bin/env bash
# scripts/setup on a machine whose node is Debian 12's 18: setup installs a node of the
# project's own and says so, and the interface builds with that node, never with the old one.
# No network: the registry's `node` package is stood in for by a local package of the same
# name whose node is NODE (one that fits), and node 18 by a shim that answers its version
# and otherwise runs NODE (so npm runs on it, as on Debian 12). Each logs what it runs.
#   bash tests/scripts/setup_node.sh NODE OUT
set -uo pipefail
REAL_NODE="$(realpath "$1")"
W="$(realpath -m "$2")"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
rm -rf "$W"
mkdir -p "$W/old" "$W/pkg/bin"

cat >"$W/old/node" <<SH
#!/bin/sh
[ "\$1" = --version ] && { echo v18.20.4; exit 0; }
echo "\$*" >>"$W/old.log"
exec "$REAL_NODE" "\$@"
SH
printf '{"name":"node","version":"22.12.0","bin":{"node":"bin/node"}}\n' >"$W/pkg/package.json"
cat >"$W/pkg/bin/node" <<SH
#!/bin/sh
echo "\$*" >>"$W/own.log"
exec "$REAL_NODE" "\$@"
SH
chmod +x "$W/old/node" "$W/pkg/bin/node"
touch "$W/old.log" "$W/own.log"

fail=0
check() {  # name, status
  if [ "$2" = 0 ]; then echo "ok $1"; else
    echo "FAILED $1"
    fail=1
  fi
}

cd "$ROOT"
# Setup installs the interface's packages only where they are missing or older than the
# lock file: that would need the network, which no test reaches.
if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
  echo "FAILED: the interface's packages are not installed as the lock file says (scripts/setup does it)"
  exit 1
fi
export PATH="$W/old:$PATH" LODESTONE_NODE_DIR="$W/own" LODESTONE_NODE_PACKAGE="$W/pkg" npm_config_offline=true
[ "$(node --version)" = v18.20.4 ]
check "node 18 comes first on PATH" $?
bash scripts/setup >"$W/setup.out" 2>&1
check "setup ends well" $?
cat "$W/setup.out"
grep -qF "setup: the interface is built with node $("$REAL_NODE" --version) ($W/own/bin/node)" "$W/setup.out"
check "setup says which node it uses: its own" $?

# The interface built as the build does it, with the node the scripts then use.
. scripts/node-env
[ "$NODE" = "$W/own/bin/node" ]
check "the scripts use the project's own node ($NODE)" $?
"$NODE" ui/scripts/build.mjs "$W/ui" src/desktop/config.hpp >"$W/build.out" 2>&1
check "the interface builds" $?
tail -20 "$W/build.out"
[ -s "$W/ui/dist/index.html" ] && [ -s "$W/ui/ui_assets.bin" ] && [ -s "$W/ui/ui_assets.cpp" ]
check "a built interface: the page and its packed files" $?
grep -q "ui/scripts/build.mjs" "$W/own.log"
check "built by the project's own node" $?
! grep -q "build.mjs\|vite" "$W/old.log"
check "node 18 never ran the build" $?
[ "$fail" = 0 ] && rm -rf "$W"
exit "$fail"
