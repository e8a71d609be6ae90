#!/usr/bin/env bash
# The manual page of dravo-run, as installed (compressed), renders with
# man -l without a warning, and its OPTIONS section has an entry for every
# option that dravo-run --help lists.
#
#   man_page_test.sh RUNNER PAGE
set -euo pipefail
runner=$1 page=$2

fail() {
  echo "package.man_page: $*" >&2
  exit 1
}

command -v man >/dev/null || fail "man is not installed: run scripts/install-deps.sh"
export LC_ALL=C MANWIDTH=80
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page fails:"$'\n'"$warnings"
[ -z "$warnings" ] || fail "man -l $page warns:"$'\n'"$warnings"
rendered=$(man -l "$page")

# The section from its heading to the next one.
entries=$(awk '/^OPTIONS$/ { on = 1; next } /^[A-Z]/ { on = 0 } on' <<<"$rendered")
[ -n "$entries" ] || fail "the page has no OPTIONS section:"$'\n'"$rendered"

help=$("$runner" --help)
options=$(awk '/^Options:$/ { on = 1; next } /^[A-Z][a-z]*:/ { on = 0 } on' <<<"$help" |
  grep -oE '^  (-[a-zA-Z],)?--[a-z-]+' | sed 's/^  //') || true
[ -n "$options" ] || fail "found no option in dravo-run --help:"$'\n'"$help"
missing=()
for option in $options; do
  # "-h,--help" is the entry "-h, --help".
  entry=${option/,/, }
  grep -qE -- "^       ${entry}( |$)" <<<"$entries" || missing+=("$option")
done
[ ${#missing[@]} -eq 0 ] ||
  fail "dravo-run --help lists ${missing[*]}, which the manual page's OPTIONS section lacks:"$'\n'"$entries"
