#!/usr/bin/env bash
# The program people run carries none of the test build's code or switches; the test
# build is checked too, so that a renamed hook cannot make this pass unnoticed.
#   bash tests/shell/release_has_no_test_hooks.sh build/lodestone build/lodestone-test-shell
set -uo pipefail
RELEASE="$1"
TEST_SHELL="$2"
SYMBOLS='lode::desktop::testing::|ShellTestHooks'
SWITCHES='LODESTONE_SHELL_PROBE|LODESTONE_SHELL_NO_SANDBOX|LODESTONE_TEST_'
fail=0
if nm -C "$RELEASE" | grep -E "$SYMBOLS"; then echo "test-only code in $RELEASE"; fail=1; fi
if grep -aoE "$SWITCHES" "$RELEASE" | sort -u | grep .; then echo "test switches in $RELEASE"; fail=1; fi
if [ "$(nm -C "$TEST_SHELL" | grep -cE "$SYMBOLS")" = 0 ]; then echo "no test hooks found in $TEST_SHELL"; fail=1; fi
if [ "$(grep -acE "$SWITCHES" "$TEST_SHELL")" = 0 ]; then echo "no test switches found in $TEST_SHELL"; fail=1; fi
[ "$fail" = 0 ] && echo "release build has no test hooks"
exit "$fail"
