#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the installed tree
# elsewhere, and builds the example C host (examples/c-host) against the
# moved tree alone: once with CMake's find_package, once with pkg-config.
# Each host loads the installed module with dlopen(), calls DRAVO for its
# loan and exits with 0 only when the rows are the hand-worked ones.
#
#   install_test.sh BUILD SOURCE LIBDIR VERSION WORK
set -euo pipefail
build=$1 source=$2 libdir=$3 version=$4 work=$5

fail() {
  echo "package.install: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
cmake --install "$build" --prefix "$stage" >/dev/null

# The layout: the module in a plugin folder of its own, the header, the
# package files, the documentation, and the runner when the build has one.
module=$libdir/dravo/libdravo.so
for file in "$module" include/dravo/dravo_host.h include/dravo/dravo_host_version.h \
  "$libdir/cmake/dravo/dravoConfig.cmake" "$libdir/cmake/dravo/dravoConfigVersion.cmake" \
  "$libdir/pkgconfig/dravo.pc" "$libdir/pkgconfig/dravo-host.pc" share/dravo/host_exports.list \
  share/man/man1/dravo-run.1.gz share/doc/dravo/README.md share/doc/dravo/dravo-run.md \
  share/doc/dravo/examples/c-host/README.md share/doc/dravo/examples/c-host/main.c \
  share/doc/dravo/copyright share/doc/dravo/changelog.gz; do
  [ -f "$stage/$file" ] || fail "$file is not installed"
done
if [ -x "$build/runner/dravo-run" ]; then
  [ -x "$stage/bin/dravo-run" ] || fail "bin/dravo-run is not installed"
fi

# A plugin, not a library to link against: no SONAME, and no run path.
dynamic=$(readelf -d "$stage/$module")
if grep -Eq 'SONAME|RPATH|RUNPATH' <<<"$dynamic"; then
  fail "the installed module has a SONAME or a run path:"$'\n'"$dynamic"
fi
# The module file names its version.
readelf -p .comment "$stage/$module" | grep -q "dravo $version\$" ||
  fail "the .comment section of $module does not hold \"dravo $version\""

# The package files name no folder of the build or source tree.
if grep -rlF -e "$build" -e "$source" -e "$stage" "$stage/$libdir/cmake" "$stage/$libdir/pkgconfig"; then
  fail "these installed files hold an absolute path of the build"
fi

# Everything is found relative to the installed files: move the tree.
prefix=$work/moved/prefix
mkdir -p "$work/moved"
mv "$stage" "$prefix"
installed_module=$prefix/$module
strict="-Wall -Wextra -Wpedantic -Werror"

# The installed header, alone, names the installed version.
named=$(printf '#include <dravo/dravo_host.h>\nDRAVO_HOST_VERSION_MAJOR DRAVO_HOST_VERSION_MINOR DRAVO_HOST_VERSION_PATCH DRAVO_HOST_VERSION_STRING\n' |
  cc -E -P -I"$prefix/include" - 2>&1 | tail -n 1) || fail "the installed header does not preprocess:"$'\n'"$named"
[ "$named" = "${version//./ } \"$version\"" ] ||
  fail "the installed header's version macros give $named, not $version \"$version\""

run_host() {
  local how=$1 host=$2 out
  if ! out=$("$host" 2>&1); then
    fail "the host built with $how fails:"$'\n'"$out"
  fi
}

# find_package(dravo), with the prefix as the only place to look.
configured=$(cmake -S "$source/examples/c-host" -B "$work/cmake-host" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$strict" 2>&1) || fail "find_package configure fails:"$'\n'"$configured"
grep -qF -- "-- dravo $version: module $installed_module" <<<"$configured" ||
  fail "find_package did not find dravo $version in $prefix:"$'\n'"$configured"
built=$(cmake --build "$work/cmake-host" 2>&1) || fail "find_package build fails:"$'\n'"$built"
run_host find_package "$work/cmake-host/c-host"

# pkg-config, with the prefix's pkgconfig folder as the only place to look.
export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
unset PKG_CONFIG_PATH
[ "$(pkg-config --modversion dravo)" = "$version" ] || fail "pkg-config --modversion is not $version"
pc_module=$(pkg-config --variable=module dravo)
[ "$(realpath "$pc_module")" = "$(realpath "$installed_module")" ] ||
  fail "pkg-config's module is $pc_module, not $installed_module"
# dravo-host alone: the host's Makefile adds no export flag and no module
# path of its own, so the host loads the installed module only when
# pkg-config gave both. From a shell, the same with eval.
mkdir -p "$work/pkg-config-host"
built=$(make -s -C "$source/examples/c-host" BUILD_DIR="$work/pkg-config-host" \
  CFLAGS="-O2 $strict" 2>&1) || fail "pkg-config build fails:"$'\n'"$built"
run_host pkg-config "$work/pkg-config-host/c-host"
built=$(eval "cc $strict $(pkg-config --cflags dravo-host) $source/examples/c-host/main.c \
  -o $work/pkg-config-host/c-host-eval $(pkg-config --libs dravo-host) -pthread" 2>&1) ||
  fail "the shell build with pkg-config fails:"$'\n'"$built"
run_host "pkg-config from a shell" "$work/pkg-config-host/c-host-eval"

# The Python package, when the build has it: imported from the moved tree
# by the Python it was built for, with the module it finds by itself.
if [ -d "$build/python/dravo" ]; then
  python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
  # Below a prefix that is not /usr: where that Python looks below /usr/local.
  pythondir=$(sed -n 's/^DRAVO_INSTALL_PYTHONDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$pythondir" ] ||
    pythondir=$("$python" -c 'import sys; print("lib/python%d.%d/dist-packages" % sys.version_info[:2])')
  pythondir=$prefix/$pythondir
  checked=$(cd "$work" && PYTHONPATH=$pythondir PYTHONDONTWRITEBYTECODE=1 "$python" \
    "$source/tests/package/python_check.py" "$pythondir" "$source/examples/payroll-2026-02.json" \
    "$source/examples/payroll-2026-02.expected.json" 2>&1) ||
    fail "the installed Python package fails:"$'\n'"$checked"
fi

rm -rf "$work"
