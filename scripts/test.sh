#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the whole test suite: the plain
# build's tests and the README's first command (scripts/run-example.sh, which
# must print the example's hand-checked rows), then the same suite under the
# sanitizers (scripts/sanitize.sh) and a bounded run of every fuzz target
# (scripts/fuzz.sh, DRAVO_FUZZ_SECONDS each, default 45).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DRAVO_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
"$root/scripts/run-example.sh" --quiet | cmp - "$root/examples/payroll-2026-02.expected.json"
"$root/scripts/sanitize.sh"
"$root/scripts/fuzz.sh" "${DRAVO_FUZZ_SECONDS:-45}"
