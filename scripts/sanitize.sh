#!/usr/bin/env bash
# Builds the module, the reference host, the runner and the test suite under
# the sanitizers and runs the tests there; any sanitizer report fails (no
# recovery):
#   build-asan/  AddressSanitizer with UndefinedBehaviorSanitizer, which
#                includes float-cast-overflow and the signed integer
#                checks, and clang's checks of implicit integer
#                truncations for the project's own code: the whole suite;
#   build-tsan/  ThreadSanitizer: the whole suite, the threaded tests with
#                their smaller counts (DRAVO_STRESS_SCALE).
#
#   scripts/sanitize.sh [asan|tsan]...   both when none is named
# The build folders can be moved with DRAVO_ASAN_BUILD_DIR / DRAVO_TSAN_BUILD_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)

"$root/scripts/install-deps.sh"

run_kind() {
  local kind=$1 build sanitize extra=""
  case $kind in
    asan)
      build=${DRAVO_ASAN_BUILD_DIR:-$root/build-asan}
      sanitize="address;undefined"
      mkdir -p "$build"
      # The integer checks beyond undefined behaviour (implicit truncations,
      # shifts of unsigned bits out of range) cover the project's code, not the
      # system's headers. Unsigned wrap-around and sign changes are left out:
      # well defined, and the idiom of hashes, range checks and bytes.
      {
        echo '[unsigned-shift-base|implicit-unsigned-integer-truncation|implicit-signed-integer-truncation]'
        echo 'src:/usr/*'
      } >"$build/integer-ignore.txt"
      extra="-fsanitize=integer -fno-sanitize=unsigned-integer-overflow,implicit-integer-sign-change -fsanitize-ignorelist=$build/integer-ignore.txt"
      export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      ;;
    tsan)
      build=${DRAVO_TSAN_BUILD_DIR:-$root/build-tsan}
      sanitize="thread"
      export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
      export DRAVO_STRESS_SCALE=${DRAVO_STRESS_SCALE:-0.25}
      ;;
    *) echo "sanitize: unknown kind '$kind' (asan or tsan)" >&2; return 2 ;;
  esac
  echo "sanitize: $kind build in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$extra" \
    -DDRAVO_SANITIZE="$sanitize" -DDRAVO_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
}

for kind in "${kinds[@]}"; do
  ( run_kind "$kind" )
done
