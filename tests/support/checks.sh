# Sourced by the harness tests: `check <description> <expected> <actual>`
# prints a TAP-like line per check, and `finish_checks` prints the
# "N passed, M failed" summary and exits non-zero on any failure.
passed=0
failures=0
check() {
  if [[ "$2" == "$3" ]]; then
    echo "ok - $1"
    passed=$((passed + 1))
  else
    echo "not ok - $1"
    echo "  expected: $2"
    echo "  actual:   $3"
    failures=$((failures + 1))
  fi
}
finish_checks() {
  echo "$passed passed, $failures failed"
  exit $(( failures > 0 ))
}
# `within <description> <low> <high> <value>`: a number in a closed range.
within() {
  if awk -v lo="$2" -v hi="$3" -v v="$4" 'BEGIN { exit !(v != "" && v + 0 >= lo && v + 0 <= hi) }'; then
    echo "ok - $1 ($4)"
    passed=$((passed + 1))
  else
    echo "not ok - $1: $4 is not within $2..$3"
    failures=$((failures + 1))
  fi
}
