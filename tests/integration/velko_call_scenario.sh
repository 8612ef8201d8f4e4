#!/usr/bin/env bash
# The harness on a simulated desktop: the injection log follows the result.
set -euo pipefail
call=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
cat > "$work/desk.json" <<'JSON'
{"monitors":[{"x":0,"y":0,"width":1920,"height":1080,"scale":1.5,"fill":"#203040"}],
 "cursor":[100,100],"buttons":[{"at":30,"down":true,"x":500,"y":400},{"at":90,"down":false,"x":500,"y":400}]}
JSON
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
out=$("$call" --scenario "$work/desk.json" mouse_click '{"x":10,"y":20,"button":"left","double":false}' 2>"$work/err")
check "a click answers null" "null" "$out"
check "its injections are logged" "injection 0 move 10 20|injection 60 press left|injection 60 release left" \
  "$(grep '^injection' "$work/err" | paste -sd'|')"
check "the button timeline answers wait_for_click" "[500,400]" \
  "$("$call" --scenario "$work/desk.json" wait_for_click '{"timeoutMs":1000}' 2>/dev/null)"
set +e
err=$("$call" --scenario "$work/missing.json" mouse_click '{}' 2>&1 >/dev/null); code=$?
set -e
check "a missing scenario is an error" "1" "$code"
finish_checks
