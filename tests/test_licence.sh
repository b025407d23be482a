#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The licence is stated everywhere it must be: the LICENSE file, the package's copyright,
# the AppStream metadata, and the first lines of every source file. $1: the source folder.
set -uo pipefail
cd "$1"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
tag='SPDX-License-Identifier: Apache-2.0'

grep -q "Apache License" LICENSE && grep -q "Version 2.0, January 2004" LICENSE ||
    fail "LICENSE is not the Apache License 2.0"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    data/copyright || fail "data/copyright is not in the machine-readable format"
grep -q '^License: Apache-2.0$' data/copyright || fail "data/copyright names no Apache-2.0"
grep -q '<project_license>Apache-2.0</project_license>' data/*.metainfo.xml.in ||
    fail "the metainfo names no project licence"

# Source files: code, build files, scripts (after their #! line), and the data made by hand.
if [ -d .git ]; then
    files=$(git ls-files)
else
    files=$(find . -type f -not -path './build*' -not -path './.git/*' | sed 's|^\./||')
fi
while read -r file; do
    case $file in
    *.cpp | *.h | *.in | *CMakeLists.txt | *.cmake | *.qrc | *.desktop | *.svg | *.sh | \
        scripts/* | .ci/* | tests/on-* | tests/with-* | tests/terminal-* | tests/lsan.supp) ;;
    *) continue ;;
    esac
    head -2 "$file" | grep -qF "$tag" || fail "$file does not start with its SPDX line"
done <<<"$files"

[ "$failures" -eq 0 ] && echo "the licence is stated everywhere"
exit $((failures > 0))
