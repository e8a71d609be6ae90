#!/usr/bin/env bash
# Makes the Debian package with CPack, installs it with dpkg, runs the
# installed runner on an example payroll run with the module it finds by
# itself, builds the example C host against the installed header with
# pkg-config, and removes the package again.
#
# It changes the machine: it runs only as root and when DRAVO_TEST_DEB=1 or
# CI=true, and never over a dravo package that was already installed.
# Otherwise it exits with 77 (skipped).
#
#   deb_test.sh BUILD SOURCE LIBDIR VERSION WORK
set -euo pipefail
build=$1 source=$2 libdir=$3 version=$4 work=$5

fail() {
  echo "package.deb: $*" >&2
  exit 1
}

if [ "$(id -u)" -ne 0 ] || { [ "${DRAVO_TEST_DEB:-}" != 1 ] && [ "${CI:-}" != true ]; }; then
  echo "package.deb: skipped: needs root and DRAVO_TEST_DEB=1 or CI=true"
  exit 77
fi
if dpkg-query -W -f='${Status}' dravo 2>/dev/null | grep -q 'ok installed'; then
  echo "package.deb: skipped: a dravo package is installed already"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
made=$(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" 2>&1) ||
  fail "cpack fails:"$'\n'"$made"
debs=("$work"/dravo_"$version"_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no dravo_${version}_*.deb:"$'\n'"$made"
deb=${debs[0]}

module=/usr/$libdir/dravo/libdravo.so
contents=$(dpkg-deb -c "$deb")
for file in "$module" /usr/include/dravo/dravo_host.h /usr/include/dravo/dravo_host_version.h \
  /usr/bin/dravo-run "/usr/$libdir/cmake/dravo/dravoConfig.cmake" "/usr/$libdir/pkgconfig/dravo.pc" \
  "/usr/$libdir/pkgconfig/dravo-host.pc" /usr/share/man/man1/dravo-run.1.gz \
  /usr/share/doc/dravo/README.md /usr/share/doc/dravo/copyright /usr/share/doc/dravo/changelog.gz; do
  grep -qF " .$file" <<<"$contents" || fail "the package lacks $file:"$'\n'"$contents"
done

trap 'dpkg --purge dravo >/dev/null 2>&1 || true' EXIT
installed=$(dpkg -i "$deb" 2>&1) || fail "dpkg -i fails:"$'\n'"$installed"

readelf -p .comment "$module" | grep -q "dravo $version\$" ||
  fail "the installed module does not name its version $version"
# man finds the manual page, unless dpkg was told to leave manual pages out
# (path-exclude in /etc/dpkg/dpkg.cfg.d/, as minimal container images do).
if [ -e /usr/share/man/man1/dravo-run.1.gz ]; then
  [ "$(man -w dravo-run 2>&1)" = /usr/share/man/man1/dravo-run.1.gz ] ||
    fail "man does not find the installed dravo-run(1): $(man -w dravo-run 2>&1)"
elif ! grep -rqs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d; then
  fail "dpkg -i did not install /usr/share/man/man1/dravo-run.1.gz"
fi

# The installed runner finds the installed module with no --module.
run=$source/examples/payroll-2026-02.json
[ -f "$run" ] || fail "no example run file $run"
ran=$(/usr/bin/dravo-run "$run" --output "$work/output.json" 2>&1) ||
  fail "the installed dravo-run fails on $run:"$'\n'"$ran"
expected=${run%.json}.expected.json
if [ -f "$expected" ]; then
  cmp -s "$work/output.json" "$expected" ||
    fail "the installed dravo-run's output differs from $expected:"$'\n'"$(diff -u "$expected" "$work/output.json" || true)"
else
  [ -s "$work/output.json" ] || fail "the installed dravo-run wrote nothing"
fi

# The Python package, when the build has it: Debian's python3 imports it
# from the package's place with no PYTHONPATH.
if [ -d "$build/python/dravo" ]; then
  checked=$(cd "$work" && env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 \
    "$source/tests/package/python_check.py" /usr/lib/python3/dist-packages "$run" \
    "${run%.json}.expected.json" 2>&1) || fail "python3 cannot use the installed dravo:"$'\n'"$checked"
fi

# The installed header and pkg-config files serve a host, with pkg-config's
# own search path.
mkdir -p "$work/host"
built=$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR make -s -C "$source/examples/c-host" \
  BUILD_DIR="$work/host" CFLAGS="-O2 -Wall -Wextra -Wpedantic -Werror" 2>&1) ||
  fail "the example host does not build against the package:"$'\n'"$built"
hosted=$("$work/host/c-host" 2>&1) || fail "the example host fails on the installed module:"$'\n'"$hosted"

removed=$(dpkg --purge dravo 2>&1) || fail "dpkg --purge fails:"$'\n'"$removed"
trap - EXIT
[ ! -e /usr/bin/dravo-run ] && [ ! -e "$module" ] || fail "dpkg --purge left files behind"
rm -rf "$work"
