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

# The program in front and the browser's address, read as on Windows.
cat > "$work/notepad.json" <<'JSON'
{"own_pid":7,"foreground":101,
 "windows":[{"id":101,"pid":500,"title":"Sin título - Bloc de notas"},{"id":900,"pid":7,"title":"Velko"}],
 "processes":[{"pid":500,"path":"C:\\Apps\\NOTEPAD.EXE","version":[10,0,19041,1]}]}
JSON
check "active_app answers the notepad" '{"exe":"notepad.exe","version":"10.0.19041","title":"Sin título - Bloc de notas"}' \
  "$("$call" --scenario "$work/notepad.json" active_app 2>/dev/null)"
check "browser_url on the notepad makes no accessibility call" "null|accessibility-calls 0" \
  "$("$call" --scenario "$work/notepad.json" browser_url 2>&1 | paste -sd'|')"
cat > "$work/chrome.json" <<'JSON'
{"own_pid":7,"foreground":202,
 "windows":[{"id":202,"pid":600,"title":"Planilla - Google Chrome"},{"id":900,"pid":7,"title":"Velko"}],
 "processes":[{"pid":600,"path":"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe","version":[120,0,6099,71]}],
 "elements":[{"window":202,"pid":600,"rect":[0,0,1280,800],"children":[
   {"type":"edit","value":"","rect":[10,10,300,40]},
   {"type":"edit","value":" docs.google.com/x ","rect":[310,10,1200,40]}]}]}
JSON
check "browser_url reads the chrome address bar" '"https://docs.google.com/x"' \
  "$("$call" --scenario "$work/chrome.json" browser_url 2>/dev/null)"
check "control_at answers the address bar's rectangle" "[310,10,890,30]" \
  "$("$call" --scenario "$work/chrome.json" control_at '{"x":400,"y":20}' 2>/dev/null)"
check "a bad element is an error" "1" \
  "$(echo '{"elements":[{"rect":[1,2]}]}' > "$work/bad.json"; "$call" --scenario "$work/bad.json" active_app >/dev/null 2>&1; echo $?)"

set +e
err=$("$call" --scenario "$work/missing.json" mouse_click '{}' 2>&1 >/dev/null); code=$?
set -e
check "a missing scenario is an error" "1" "$code"
finish_checks
