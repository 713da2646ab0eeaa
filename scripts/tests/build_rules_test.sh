#!/usr/bin/env bash
# The generated build rules of a configured build tree hold no generator
# expression left as it was written: where CMake does not expand one (a
# COMMENT, in this CMake), the build would print or run "$<...>" literally.
#   build_rules_test.sh <build dir>
set -euo pipefail
build=${1:?usage: build_rules_test.sh <build dir>}
rules=()
while IFS= read -r -d '' file; do rules+=("$file"); done < <(
  find "$build" \( -name build.make -o -name build.ninja \) -print0)
[ ${#rules[@]} -gt 0 ] || { echo "no generated build rules under $build" >&2; exit 1; }
# Both generators write the expression's "$<NAME:" or "$<NAME>" as it stands
# (after a "$" or "\$" of their own escaping).
if grep -nE '\$<[A-Z_]+[:>]' "${rules[@]}" >&2; then
  echo "FAIL: the lines above hold generator expressions that are not expanded" >&2
  exit 1
fi
echo "build rules: ${#rules[@]} files, no unexpanded generator expression"
