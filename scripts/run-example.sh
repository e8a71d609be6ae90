#!/usr/bin/env bash
# Sets up a fresh machine, builds the module and the runner (nothing else:
# ./scripts/test.sh builds the tests and benchmarks), and runs the example
# payroll run through the real module: prints the rows of every loan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DRAVO_BUILD_DIR:-$root/build}
echo "run-example: building the module and dravo-run (./scripts/test.sh builds and tests everything)" >&2
"$root/scripts/install-deps.sh" >/dev/null
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target dravo dravo-run >/dev/null
exec "$build/runner/dravo-run" "$root/examples/payroll-2026-02.json" "$@"
