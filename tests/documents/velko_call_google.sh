#!/usr/bin/env bash
# google_sign_in through the harness, with the fake Google on the build's
# authorization server (a loopback address) and the fake browser first on
# PATH in place of xdg-open; then refused at Google, and without a browser.
#   velko_call_google.sh <velko-call> <VELKO_GOOGLE_AUTH_BASE>
set -uo pipefail
call=$1
base=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fakes=$here/../fakes
source "$here/../support/checks.sh"
for tool in node jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps installs it)"; exit 77; }
done

work=$(mktemp -d)
google=""
cleanup() {
  if [[ -n "$google" ]]; then kill "$google" 2>/dev/null; wait "$google" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data

node "$fakes/google/fake_google.mjs" --port "${base##*:}" >"$work/google.out" 2>&1 &
google=$!
deadline=$((SECONDS + 20))
until grep -q '^listening' "$work/google.out"; do
  if ! kill -0 "$google" 2>/dev/null || ((SECONDS > deadline)); then
    echo "not ok - the fake Google did not start"; cat "$work/google.out"; exit 1
  fi
  sleep 0.05
done
browser_path=$fakes/browser:$PATH
fetch() {  # fetch <url> [<JSON body to POST>]
  node -e 'const [url, body] = process.argv.slice(1);
    fetch(url, body ? {method: "POST", body} : {}).then((r) => r.text()).then((t) => process.stdout.write(t));' "$@"
}
export FAKE_BROWSER_LOG=$work/browser.log

out=$(PATH=$browser_path "$call" google_sign_in '{"clientId":"c"}' 2>"$work/err"); code=$?
check "the sign-in succeeds" "0:" "$code:$(cat "$work/err")"
check "the record's keys, in order" '["code","verifier","redirectUri"]' "$(jq -c keys_unsorted <<<"$out")"
redirect=$(jq -r .redirectUri <<<"$out")
check "the redirect address is the loopback listener" "ok" "$([[ $redirect =~ ^http://127\.0\.0\.1:[0-9]+$ ]] && echo ok)"
log=$(fetch "$base/__log")
check "the code is the one Google issued" "$(jq -r '.authorizations[0].code' <<<"$log")" "$(jq -r .code <<<"$out")"
challenge=$(jq -r .verifier <<<"$out" | node -e \
  "let v='';process.stdin.on('data',d=>v+=d).on('end',()=>console.log(require('crypto').createHash('sha256').update(v.trim()).digest('base64url')))")
check "Google got the verifier's S256 challenge" "$challenge" \
  "$(jq -r '.authorizations[0].query | map(select(.[0] == "code_challenge"))[0][1]' <<<"$log")"
check "Google got the client id and the redirect address" "c $redirect" \
  "$(jq -r '.authorizations[0].query | map({key: .[0], value: .[1]}) | from_entries | "\(.client_id) \(.redirect_uri)"' <<<"$log")"
check "the browser was sent back and shown the 429-byte page" "200 429 true" \
  "$(jq -r --arg back "$redirect/?" '"\(.status) \(.bytes) \(.redirect | startswith($back))"' "$FAKE_BROWSER_LOG")"
opened=$(head -n 1 "$FAKE_BROWSER_LOG" | jq -r .opened)
check "the browser was given a one-time address of the listener, and no command line showed the state" "ok [] 303" \
  "$([[ $opened =~ ^$redirect/[A-Za-z0-9_-]{43}$ ]] && echo ok) $(head -n 1 "$FAKE_BROWSER_LOG" | jq -r '"\(.exposed | tostring) \(.forward.status)"')"
check "the address leads nowhere once the sign-in is over" "refused" "$(fetch "$opened" 2>/dev/null || echo refused)"

fetch "$base/__script" '{"deny":true}' >/dev/null
err=$(PATH=$browser_path "$call" google_sign_in '{"clientId":"c","scopes":"drive"}' 2>&1 >/dev/null); code=$?
check "refused at Google: the error Google sent" "1:error: access_denied" "$code:$err"
check "the refusal is shown the 184-byte page" "200 184" "$(tail -n 1 "$FAKE_BROWSER_LOG" | jq -r '"\(.status) \(.bytes)"')"

mkdir "$work/empty"
err=$(PATH=$work/empty "$call" google_sign_in '{"clientId":"c"}' 2>&1 >/dev/null); code=$?
check "without xdg-open on PATH: the system's text" "1:error: No existe el archivo o la carpeta (os error 2)" "$code:$err"

finish_checks
