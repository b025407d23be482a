#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs scripts/demo on an already built folder, with the stand-in client (demo_client) in
# the client's place: started exactly as the demo starts the client, it checks its own
# identity, capabilities and runtime directory, and uploads through the demo's sandbox. The
# demo starts with no runtime directory set, as under su or in CI. Afterwards nothing the
# demo stored may be left.
#   test_demo.sh BUILD_DIR DEMO_CLIENT
set -uo pipefail
build=$1
client=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'chmod -R u+rwX "$work"; rm -rf "$work"' EXIT
mkdir "$work/data" "$work/files"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

env -u XDG_RUNTIME_DIR TMPDIR="$work/data" VELLICOR_DEMO_BUILD="$build" \
  VELLICOR_DEMO_CLIENT="$client" VELLICOR_TEST_UID="$(id -u)" \
  VELLICOR_TEST_FILES="$work/files" VELLICOR_TEST_DATA="$work/data" \
  "$source_dir/scripts/demo" </dev/null >"$work/demo.log" 2>&1
status=$?
cat "$work/demo.log"
[ "$status" -eq 0 ] || fail "the demo, with the stand-in client, ended with status $status"
grep -q "^Uploads are kept in $work/data/" "$work/demo.log" ||
  fail "the demo does not say where it keeps uploads"
# The certificates it names are the user's to open: copies in the demo's own folder, which
# the stand-in client found there (the folder the sandbox writes to is an empty one outside
# the demo's private view).
grep -q "^Test CA certificate: $work/data/vellicor-demo\.[^/]*/certs/ca.pem$" "$work/demo.log" ||
  fail "the demo does not name a CA certificate the user can open"
if grep -q "sandbox-certs" "$work/demo.log"; then
  fail "the demo names the sandbox's private certificate folder"
fi
if grep -q "QStandardPaths" "$work/demo.log"; then
  fail "the client was warned about its runtime directory"
fi
left=$(find "$work/data" -mindepth 1)
[ -z "$left" ] || fail "left behind after the demo: $left"

((failures == 0)) && echo "PASS"
exit $((failures != 0))
