#!/usr/bin/env bash
# Kills dravo-run with SIGKILL at random moments of a large traced run and
# checks what each kill leaves behind (tools/kill_loop.py says what).
#
#   scripts/kill-loop.sh [--loans N] [--kills K] [--threads T]
#                          default: a million loans, 50 kills, every core
#
# It runs the build's dravo-run (build/, or $DRAVO_BUILD_DIR; $DRAVO_RUN
# names another runner): build first with ./scripts/build.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DRAVO_BUILD_DIR:-$root/build}
runner=${DRAVO_RUN:-$build/runner/dravo-run}
if [ ! -x "$runner" ]; then
  echo "kill-loop: no dravo-run at $runner; build it first with ./scripts/build.sh" >&2
  exit 2
fi
exec python3 "$root/tools/kill_loop.py" "$runner" "$@"
