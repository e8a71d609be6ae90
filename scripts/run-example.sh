#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the example payroll run through
# the real module: prints the rows of every loan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DRAVO_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" >/dev/null
exec "$build/runner/dravo-run" "$root/examples/payroll-2026-02.json" "$@"
