#!/usr/bin/env bash
# What a release says of itself, against the one version CMake holds and the licence Debian ships:
# LICENSE is the GPL version 3 text byte for byte, the README says the program is under GPL-3.0-or-later and
# points at it, the Debian copyright gives the same licence, and CHANGELOG.md's first entry is this version.
# Usage: licence_and_version_test.sh SOURCE_FOLDER PROJECT_VERSION
set -euo pipefail
root=$1
version=$2
status=0
fail() {
    echo "$*" >&2
    status=1
}
cmp -s "$root/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GPL-3 text of /usr/share/common-licenses"
grep -q "GPL-3.0-or-later" "$root/README.md" || fail "the README does not name GPL-3.0-or-later"
grep -q "\[LICENSE\](LICENSE)" "$root/README.md" || fail "the README does not point at LICENSE"
sed -n '/^Files: \*$/,/^$/p' "$root/packaging/linux/copyright" | grep -qx "License: GPL-3+" ||
    fail "the Debian copyright does not give the plug-in's own files GPL-3+"
first=$(sed -n 's/^## \([^ ]*\) ([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\})$/\1/p' "$root/CHANGELOG.md" | head -n 1)
[ "$first" = "$version" ] || fail "CHANGELOG.md's first entry is '${first}', the project's version $version"
[ "$status" -ne 0 ] || echo "GPL-3.0-or-later, version $version"
exit $status
