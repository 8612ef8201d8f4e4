#!/usr/bin/env bash
# What a prompt can make the core do, through the harness, and files that are
# not files: secrets, the program's own folders, control characters, the
# sibling rule at the top of the file system, programs started by a plain
# name (only through a desktop entry: stubs of poweroff and reboot on the
# search path are never run), FIFOs and /dev/zero under file names.
set -euo pipefail
root=$(mktemp -d)
trap 'chmod -R u+w "$root"; rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/home/Documents" "$root/home/.ssh" "$root/stubs" "$root/apps/applications" "$root/none"
cp "$1" "$root/bin/velko-call"
call=$root/bin/velko-call
export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/apps XDG_DATA_DIRS=$root/none
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
fails() { timeout 30 "$call" "$@" 2>&1 >/dev/null || true; }
outside="error: Solo puedo tocar cosas dentro de $HOME"

echo "clave" > "$HOME/.ssh/id_rsa"
echo "hola" > "$HOME/Documents/nota.txt"
check "read_file refuses ~/.ssh" "$outside" "$(fails read_file '{"path":".ssh/id_rsa"}')"
check "copy_file refuses it" "$outside" "$(fails copy_file '{"from":".ssh/id_rsa","to":"copia"}')"
check "and copies nothing" "no" "$([[ -e $HOME/copia ]] && echo yes || echo no)"
check "list_folder hides dot-names" '["Documents/"]' "$("$call" list_folder '{"path":""}')"
check "the program's settings are out of reach" "$outside" \
  "$(fails read_file '{"path":".config/com.tarvin.app/ajustes.json"}')"
check "a dropped secret may be read" '{"ok":"clave\n"}' \
  "$("$call" --sequence register_dropped "{\"paths\":[\"$HOME/.ssh/id_rsa\"]}" read_file '{"path":".ssh/id_rsa"}' | tail -1)"
check "a NUL in a name" "error: El nombre tiene caracteres de control: no lo puedo usar" \
  "$(fails file_task '{"task":"write_txt","paths":["Documentos"],"options":{"nombre":"zz\u0000"}}')"
check "writes nothing" '["nota.txt"]' "$("$call" list_folder '{"path":"Documentos"}')"
check "a control character in a path" "error: La ruta tiene caracteres de control: no la puedo usar" \
  "$(fails read_file '{"path":"Documentos/nota\u0001.txt"}')"
long=$(printf 'a/%.0s' $(seq 1 30000))
check "a path of 30,000 components" "error: Ruta inválida" "$(fails read_file "{\"path\":\"${long}x\"}")"

name="velko-prueba-$$"
check "a dropped /tmp opens no sibling at the top" "{\"error\":\"No tengo permiso para usar /etc/$name\"}" \
  "$("$call" --sequence register_dropped '{"paths":["/tmp"]}' \
    file_task "{\"task\":\"write_txt\",\"paths\":[\"/etc/$name\"],\"options\":{\"nombre\":\"$name\"}}" | tail -1 || true)"
if [[ -e /etc/$name.txt ]]; then rm -f "/etc/$name.txt"; check "nothing written in /etc" "no" "yes"; fi

# Plain names: poweroff and reboot stubs first on the search path, and one
# installed application with a desktop entry.
for program in poweroff reboot halt; do
  printf '#!/bin/sh\ntouch "%s/ran-%s"\n' "$root" "$program" > "$root/stubs/$program"
  chmod +x "$root/stubs/$program"
done
printf '#!/bin/sh\ntouch "%s/ran-editor"\n' "$root" > "$root/stubs/editor-de-prueba"
chmod +x "$root/stubs/editor-de-prueba"
printf '[Desktop Entry]\nType=Application\nName=Editor de Prueba\nExec=%s %%F\n' "$root/stubs/editor-de-prueba" \
  > "$root/apps/applications/editor.desktop"
for program in poweroff reboot halt; do
  check "open_target $program is no installed application" "error: no encontré el programa \"$program\"" \
    "$(PATH=$root/stubs:$PATH fails open_target "{\"target\":\"$program\"}")"
done
check "open_target starts the installed one by its Name" "null" \
  "$(PATH=$root/stubs:$PATH "$call" open_target '{"target":"Editor de Prueba"}')"
# The application starts on its own: wait for its mark, up to ten seconds.
for _ in $(seq 1 200); do [[ -e $root/ran-editor ]] && break; sleep 0.05; done
check "which ran" "ran-editor" "$(cd "$root" && ls -d ran-* 2>/dev/null | tr '\n' ' ' | sed 's/ $//')"

# Files that are not files answer at once.
mkfifo "$HOME/tubo.png" "$HOME/tubo.txt"
ln -s /dev/zero "$HOME/cero.png"
check "image_for_view on a FIFO" "error: No pude abrir la imagen: no es un archivo común" \
  "$(fails image_for_view "{\"path\":\"$HOME/tubo.png\"}")"
check "image_for_claude on /dev/zero" "error: No pude abrir la imagen: no es un archivo común" \
  "$(fails image_for_claude "{\"path\":\"$HOME/cero.png\"}")"
check "copy_file from a FIFO" "error: No existe el archivo $HOME/tubo.txt" \
  "$(fails copy_file '{"from":"tubo.txt","to":"copia.txt"}')"
defaults=$("$call" get_settings)
mkdir -p "$HOME/.config/com.tarvin.app"
mkfifo "$HOME/.config/com.tarvin.app/ajustes.json"
check "a FIFO as the settings file starts with the defaults" "$defaults" "$(timeout 30 "$call" get_settings)"
rm "$HOME/.config/com.tarvin.app/ajustes.json"
ln -s /dev/zero "$HOME/.config/com.tarvin.app/ajustes.json"
check "and so does /dev/zero" "$defaults" "$(timeout 30 "$call" get_settings)"
mkfifo "$root/bin/historial-chat.json"
check "a FIFO as the chat log beside the program is passed over" "null" "$(timeout 30 "$call" chatlog_read)"

finish_checks
