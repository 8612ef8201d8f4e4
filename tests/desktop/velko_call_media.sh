#!/usr/bin/env bash
# The media commands through velko-call on a scenario: the duck and toggle
# traces of the simulated volume log.
set -uo pipefail
call=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/checks.sh"

cat >"$work/scenario.json" <<'JSON'
{"media": {"current": 0, "sessions": [{"app_id": "Spotify.exe", "title": "Tema", "artist": "Banda", "status": "playing",
                                       "position": 10000, "end": 20000000, "updated": 133485408000000000}]},
 "audio_sessions": [{"id": "s1", "pid": 100, "program": "spotify.exe", "volume": 0.4, "peak": 0.25},
                    {"id": "call", "pid": 200, "program": "othercall.exe", "volume": 0.9, "peak": 0.8}]}
JSON

"$call" --scenario "$work/scenario.json" --sequence media_state '{}' media_duck '{"on":true}' \
  media_duck '{"on":false}' media_level '{"appId":"Spotify.exe"}' >"$work/out" 2>"$work/err"
check "the sequence succeeds" "0" "$?"
check "media_state" '{"ok":{"title":"Tema","artist":"Banda","album":"","app_id":"Spotify.exe","app_name":"Spotify","playing":true,"position_ms":1,"duration_ms":2000,"measured_at_ms":1704067200000,"cover":"","color":""}}' "$(sed -n 1p "$work/out")"
check "media_level" '{"ok":0.25}' "$(sed -n 4p "$work/out")"
grep '^volume ' "$work/err" >"$work/volumes"
check "33 writes: 16 down, 16 up and the exact level" "33" "$(wc -l <"$work/volumes")"
check "only the player's session" "33" "$(grep -c ' s1 ' "$work/volumes")"
check "down in 25 ms steps to 0.06" "volume 375 s1 0.05999999" "$(sed -n 16p "$work/volumes")"
check "up in 43 ms steps from 400 ms" "volume 400 s1 0.06381836" "$(sed -n 17p "$work/volumes")"
check "back at 0.4 exactly" "volume 1088 s1 0.4" "$(sed -n 33p "$work/volumes")"

cat >"$work/paused.json" <<'JSON'
{"media": {"current": 0, "sessions": [{"app_id": "Spotify.exe", "title": "Tema", "status": "paused"}]},
 "audio_sessions": [{"id": "s1", "pid": 100, "program": "spotify.exe", "volume": 0.4}]}
JSON
"$call" --scenario "$work/paused.json" --sequence media_control '{"action":"toggle"}' media_control '{"action":"toggle"}' \
  media_control '{"action":"Play"}' >"$work/out" 2>"$work/err"
check "the refused action fails the sequence" "1" "$?"
check "Play is not an action" '{"error":"No conozco Play"}' "$(sed -n 3p "$work/out")"
check "start: muted, played, faded in from 150 ms in 37 ms steps" \
  "volume 0 s1 0|control 0 Spotify.exe play|volume 150 s1 0.0044921874|volume 742 s1 0.4" \
  "$(grep -v accessibility "$work/err" | sed -n '1p;2p;3p;19p' | paste -sd '|')"
check "stop: faded out in 28 ms steps, paused, restored 120 ms later" \
  "volume 742 s1 0.3955078|volume 1162 s1 0|control 1190 Spotify.exe pause|volume 1310 s1 0.4" \
  "$(grep -v accessibility "$work/err" | sed -n '20p;35p;36p;37p' | paste -sd '|')"

finish_checks
