#!/usr/bin/env bash
# The README's service-address flags, as a reader would use them: each one it names is
# lodestone-cli's (listed in its help), the desktop program refuses each before anything
# starts, and the README says so where it first names them.
#   bash tests/shell/readme_address_flags.sh build/lodestone build/lodestone-cli README.md
set -uo pipefail
DESKTOP="$1"
CLI="$2"
README="$3"
fail=0
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
export HOME=$W XDG_DATA_HOME=$W/data XDG_STATE_HOME=$W/state XDG_CACHE_HOME=$W/cache XDG_CONFIG_HOME=$W/config

# The cli's own: every --NAME= its help lists.
"$CLI" --help | grep -oE -- '--[a-z0-9-]+=' | sort -u >"$W/cli"
# The address flags the README names: those the cli lists (the fakes' own switches, such as
# fake_rithmic's --user=, are not the program's).
grep -oE -- '--[a-z0-9-]+=' "$README" | sort -u >"$W/readme"
comm -12 "$W/cli" "$W/readme" >"$W/named"
if [ "$(wc -l <"$W/named")" -lt 10 ]; then
  echo "FAIL the README names only $(wc -l <"$W/named") of the cli's address flags"
  fail=1
fi
while read -r flag; do
  # An empty display: were a flag taken, the program would stop at the display instead.
  DISPLAY= WAYLAND_DISPLAY= "$DESKTOP" "${flag}http://127.0.0.1:9" >"$W/out" 2>"$W/err"
  code=$?
  if [ "$code" != 2 ] || ! grep -qF "lodestone: Unknown option ${flag}http://127.0.0.1:9" "$W/err"; then
    echo "FAIL the desktop program took ${flag}: exit $code, $(head -c 200 "$W/err")"
    fail=1
  fi
done <"$W/named"

# The README says whose they are before the first fake names one.
first_fake=$(grep -n 'build/tests/fake_' "$README" | head -1 | cut -d: -f1)
said=$(head -n "$((first_fake - 1))" "$README" | tr '\n' ' ' | tr -s ' ')
for words in "are \`lodestone-cli\`'s alone" "the desktop program \`build/lodestone\` takes none of them and refuses any"; do
  if ! grep -qF "$words" <<<"$said"; then
    echo "FAIL the README does not say, before the fakes, that the flags $words"
    fail=1
  fi
done

[ "$fail" = 0 ] && echo "README address flags: $(wc -l <"$W/named") flags, all lodestone-cli's, all refused by the desktop program"
exit "$fail"
