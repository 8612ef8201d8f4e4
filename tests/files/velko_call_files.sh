#!/usr/bin/env bash
# The file commands through the harness, on a temporary home. A copy of
# velko-call runs from a writable folder of its own, where the chat log must
# not go.
set -euo pipefail
root=$(mktemp -d)
trap 'chmod -R u+w "$root"; rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/home/Documents" "$root/home/Downloads" "$root/fuera"
cp "$1" "$root/bin/velko-call"
call=$root/bin/velko-call
export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/home/.local/share
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
fails() { "$call" "$@" 2>&1 >/dev/null || true; }

# What an earlier build left beside the executable: neither read nor written.
beside='[{"role":"user","text":"de otra persona"}]'
printf '%s' "$beside" > "$root/bin/historial-chat.json"
log=$XDG_DATA_HOME/com.tarvin.app/historial-chat.json
check "chatlog_read of a fresh install is null" "null" "$("$call" chatlog_read)"
check "chatlog_write answers null" "null" "$("$call" chatlog_write '{"text":"[1,2]"}')"
check "chatlog_read gives the text back" '"[1,2]"' "$("$call" chatlog_read)"
check "the log is in the local data folder" "[1,2]" "$(cat "$log")"
check "readable and writable by the user only" "600" "$(stat -c %a "$log")"
check "nothing beside the executable changed" "$beside" "$(cat "$root/bin/historial-chat.json")"
check "nothing else beside the executable" "historial-chat.json velko-call" "$(ls "$root/bin" | xargs)"
check "no temporary file stays" "" "$(ls "$(dirname "$log")" | grep tmp || true)"

echo hola > "$HOME/Documents/nota.txt"
check "list_folder through an alias" '["nota.txt"]' "$("$call" list_folder '{"path":"Documentos"}')"
check "make_folder answers the resolved path" "\"$HOME/Documents/A/B\"" "$("$call" make_folder '{"path":"Documentos/A/B"}')"
check "copy_file into a folder" "\"$HOME/Downloads/nota.txt\"" "$("$call" copy_file '{"from":"Documentos/nota.txt","to":"Descargas"}')"
check "move_path refuses to replace" "error: Ya existe $HOME/Downloads/nota.txt" "$(fails move_path '{"from":"Documentos/nota.txt","to":"Descargas"}')"
# A program another user left with set-ID bits: the copy keeps neither, and
# takes the user's umask, as cp without -p.
printf '#!/bin/sh\n' >"$HOME/Documents/herramienta"
chmod 06755 "$HOME/Documents/herramienta"
(umask 077 && "$call" copy_file '{"from":"Documentos/herramienta","to":"Descargas"}' >/dev/null)
check "copy_file drops set-ID bits under the umask" "700" "$(stat -c %a "$HOME/Downloads/herramienta")"
check "find_files" "[\"$HOME/Downloads/nota.txt\",\"$HOME/Documents/nota.txt\"]" "$("$call" find_files '{"query":"NOTA"}')"
check "find_files without words" "error: Falta qué buscar" "$(fails find_files '{"query":"  "}')"

check "file_task writes a text file" "[\"$HOME/Documents/acta.txt\"]" \
  "$("$call" file_task '{"task":"write_txt","paths":["Documentos/nota.txt"],"options":{"nombre":"acta","texto":"x"}}')"
check "with a byte-order mark" "efbbbf78" "$(od -An -tx1 "$HOME/Documents/acta.txt" | tr -d ' \n')"
check "file_task refuses a path outside" "error: No tengo permiso para usar $root/fuera/a.txt" \
  "$(fails file_task "{\"task\":\"write_txt\",\"paths\":[\"nota.txt\",\"$root/fuera/a.txt\"]}")"
check "file_task without paths" "error: No hay archivos" "$(fails file_task '{"task":"write_txt","paths":[]}')"
check "file_task with an unknown task" "error: No conozco la tarea ZIP" "$(fails file_task '{"task":"ZIP","paths":["Documentos"]}')"
check "file_task needs its task" 'error: invalid args `task` for command `file_task`: command file_task missing required key task' \
  "$(fails file_task '{"paths":[]}')"

echo abc > "$root/fuera/a.txt"
dropped=$("$call" register_dropped "{\"paths\":[\"$root/fuera/a.txt\",\"$root/falta\"]}")
check "register_dropped describes the existing path" \
  "[{\"path\":\"$root/fuera/a.txt\",\"name\":\"a.txt\",\"is_dir\":false,\"ext\":\"txt\",\"category\":\"texto\",\"bytes\":4,\"folder\":null}]" "$dropped"
check "read_base64 refuses other files" "error: Ese archivo no se puede leer así" "$(fails read_base64 "{\"path\":\"$root/fuera/a.txt\"}")"
check "image_action on a missing image" "error: esa imagen no existe" "$(fails image_action '{"path":"/nada.png","action":"open"}')"
check "open_target with a bad name" "error: nombre de programa inválido" "$(fails open_target '{"target":"a:b"}')"
check "system_info starts with the system line" '"sistema: ' "$("$call" system_info | cut -c1-10)"

# The names list_folder shows are read back by the commands that take a
# path: a real backslash shown doubled, a line break as \n.
mkdir "$HOME/Documents/raros"
echo barra >"$HOME/Documents/raros/a\\b.txt"
echo literal >"$HOME/Documents/raros/"'linea\nnueva.txt'
echo salto >"$HOME/Documents/raros/linea"$'\n'"nueva.txt"
check "list_folder shows each name by its escapes" '["a\\\\b.txt","linea\\\\nnueva.txt","linea\\nnueva.txt"]' \
  "$("$call" list_folder '{"path":"Documentos/raros"}')"
check "the shown name of a backslash reads that file" '"barra\n"' \
  "$("$call" read_file '{"path":"Documentos/raros/a\\\\b.txt"}')"
check "the shown name of a backslash and an n reads that file" '"literal\n"' \
  "$("$call" read_file '{"path":"Documentos/raros/linea\\\\nnueva.txt"}')"
check "the shown name of a line break is refused" "error: La ruta tiene caracteres de control: no la puedo usar" \
  "$(fails read_file '{"path":"Documentos/raros/linea\\nnueva.txt"}')"
check "a task reads the file a shown name stands for" "[\"$HOME/Documents/raros/a\\\\b.zip\"]" \
  "$("$call" file_task '{"task":"zip","paths":["Documentos/raros/a\\\\b.txt"]}')"

finish_checks
