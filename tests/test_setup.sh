#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A newcomer's first steps: scripts/install-deps, run by a normal user on a machine without
# sudo, says in one line what to do; scripts/demo builds what it runs and nothing more.
# $1 is the source folder.
set -uo pipefail
source_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# 1. A package missing, no root, no sudo: the tools install-deps uses, and no others.
mkdir "$tmp/bin"
for tool in bash dpkg-query grep id; do
    ln -s "$(command -v "$tool")" "$tmp/bin/$tool"
done
cp "$source_dir/scripts/install-deps" "$tmp/install-deps"
chmod 755 "$tmp/install-deps"
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
said=$("${as_user[@]}" env -i PATH="$tmp/bin" "$tmp/install-deps" vellicor-no-such-package 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "install-deps without sudo: status $status, not 1"
[ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] || fail "install-deps said more than a line: $said"
grep -q "vellicor-no-such-package missing.*run as root, or install sudo" <<<"$said" ||
    fail "install-deps does not say what to do: $said"

# 2. The demo's build, as the demo asks for it (cmake stands in, and stops the demo there).
mkdir "$tmp/fake"
cat >"$tmp/fake/cmake" <<EOF
#!/bin/sh
echo "\$*" >>"$tmp/cmake.log"
case "\$*" in --build*) exit 1 ;; esac
EOF
chmod 755 "$tmp/fake/cmake"
(cd "$source_dir" && PATH="$tmp/fake:$PATH" VELLICOR_QT_MAJOR=5 scripts/demo >/dev/null 2>&1)
built=$(grep -- "^--build" "$tmp/cmake.log" 2>/dev/null)
[ "$built" = "--build build -j2 --target vellicor --target vellicor-sandbox" ] ||
    fail "the demo builds more or less than the client and the sandbox: \"$built\""

[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
