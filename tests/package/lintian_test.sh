#!/usr/bin/env bash
# Makes the Debian package with CPack and runs lintian on it: no error and
# no warning may remain. Information tags are printed, not failed on.
#
#   lintian_test.sh BUILD WORK
set -euo pipefail
build=$1 work=$2

fail() {
  echo "package.lintian: $*" >&2
  exit 1
}

command -v lintian >/dev/null || fail "lintian is not installed: run scripts/install-deps.sh"
rm -rf "$work"
mkdir -p "$work"
made=$(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" 2>&1) ||
  fail "cpack fails:"$'\n'"$made"
debs=("$work"/*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no .deb:"$'\n'"$made"

# lintian warns on its own standard error when run as root; that is no tag.
if ! found=$(lintian --display-info --fail-on error,warning "${debs[0]}" 2>&1); then
  fail "lintian finds errors or warnings in ${debs[0]##*/}:"$'\n'"$found"
fi
[ -z "$found" ] || echo "$found"
rm -rf "$work"
