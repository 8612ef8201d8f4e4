#!/usr/bin/env bash
# The harness end to end: default record, a save, its event and the file,
# and the rejection and unknown-command exits.
set -euo pipefail
call=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

defaults='{"voiceId":null,"voiceName":null,"pushToTalk":"ctrl+alt","selectArea":"ctrl+shift+KeyA","cursorColor":"#1f6fe0","showTrail":true,"showInRecordings":true,"hideBuddy":false,"voiceSpeed":1.25,"realtimeVoice":true,"dictate":"ctrl+shift","dictation":true,"subtitles":false,"labsBird":false,"scamAlerts":true}'
check "get_settings prints the defaults in order" "$defaults" "$("$call" get_settings '{}')"
check "get_settings needs no arguments" "$defaults" "$("$call" get_settings)"

saved=${defaults/\"voiceSpeed\":1.25/\"voiceSpeed\":0.5}
out=$("$call" save_settings "{\"settings\":$saved}" 2>"$home/err")
check "save_settings answers the record" "$saved" "$out"
check "settings-changed goes to standard error" "event settings-changed $saved" "$(cat "$home/err")"
check "the file holds the record" "0.5" "$(grep -o '"voiceSpeed": [0-9.]*' "$home/config/com.tarvin.app/ajustes.json" | cut -d' ' -f2)"
check "the next run loads it" "$saved" "$("$call" get_settings)"

set +e
err=$("$call" save_settings '{"settings":{"voiceSpeed":9}}' 2>&1 >/dev/null); code=$?
check "a refused save exits 1" "1" "$code"
check "with its text" "error: La velocidad de la voz no es válida" "$err"
err=$("$call" no_such_command '{}' 2>&1 >/dev/null); code=$?
check "an unknown command exits 1" "1:error: Command no_such_command not found" "$code:$err"
err=$("$call" save_settings '{"settings":{"showTrail":1}}' 2>&1 >/dev/null)
check "argument errors name the key and command" \
  'error: invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a boolean' "$err"
set -e

finish_checks
