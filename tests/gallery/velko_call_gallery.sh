#!/usr/bin/env bash
# The gallery commands through the harness, on a temporary home: answers on
# standard output, events as "event <name> <payload>" lines on standard error.
set -euo pipefail
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/home/.local/share
call=$1
folder=$XDG_DATA_HOME/com.tarvin.app/guardados
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
fails() { "$call" "$@" 2>&1 >/dev/null || true; }

check "a fresh install lists nothing" "[]" "$("$call" list_saved)"
check "and leaves an empty folder" "yes" "$([[ -d $folder && -z $(ls -A "$folder") ]] && echo yes)"

saved=$("$call" save_visual '{"item":{"title":"Casa","kind":"draw","svg":"<svg/>","b":1,"a":2},"thumbnail":"data:x"}' \
  2>"$root/events")
id=$(jq -r .id <<<"$saved")
check "save_visual answers the summary" \
  "{\"id\":\"$id\",\"title\":\"Casa\",\"kind\":\"draw\",\"createdAt\":$((id / 1000)),\"thumbnail\":\"data:x\"}" "$saved"
check "and tells every window" "event gallery-changed null" "$(cat "$root/events")"
check "the stored file is one line, item keys sorted" \
  "${saved%\}},\"item\":{\"a\":2,\"b\":1,\"kind\":\"draw\",\"svg\":\"<svg/>\",\"title\":\"Casa\"}}" "$(cat "$folder/$id.json")"
check "list_saved lists it" "[$saved]" "$("$call" list_saved)"

opened=$("$call" open_saved "{\"id\":\"$id\"}" 2>"$root/events")
check "open_saved answers null" "null" "$opened"
check "and sends the stored item to the overlay" 'event open-saved {"a":2,"b":1,"kind":"draw","svg":"<svg/>","title":"Casa"}' \
  "$(cat "$root/events")"

check "save_visual refuses another kind" "error: No sé guardar esto" \
  "$(fails save_visual '{"item":{"kind":"Draw"},"thumbnail":""}')"
check "save_visual needs a thumbnail text" \
  'error: invalid args `thumbnail` for command `save_visual`: invalid type: integer `1`, expected a string' \
  "$(fails save_visual '{"item":{"kind":"draw"},"thumbnail":1}')"
check "open_saved with a bad id" "error: Id inválido" "$(fails open_saved '{"id":"abc"}')"
check "open_saved of a missing item" "error: No existe el archivo o la carpeta (os error 2)" "$(fails open_saved '{"id":"1"}')"

deleted=$("$call" --sequence delete_saved "{\"id\":\"$id\"}" delete_saved "{\"id\":\"$id\"}" 2>"$root/events" || true)
check "delete_saved twice" '{"ok":null}
{"error":"No existe el archivo o la carpeta (os error 2)"}' "$deleted"
check "only the first tells the windows" "event gallery-changed null" "$(cat "$root/events")"
check "the folder is empty again" "[]" "$("$call" list_saved)"
check "open_gallery_window answers null" "null" "$("$call" open_gallery_window)"

finish_checks
