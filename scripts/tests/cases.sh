# Sourced by the script tests: the source tree ($repo), a scratch folder
# ($work, kept when KEEP is set, to look at after a failure), `fail` for a
# failed check of the case named in $case_name, and `finish`, which reports.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $case_name: $*" >&2; failures=$((failures + 1)); }

finish() {  # what was tested
  if [ "$failures" -ne 0 ]; then
    echo "$failures failed" >&2
    exit 1
  fi
  echo "$1: all cases passed"
}
