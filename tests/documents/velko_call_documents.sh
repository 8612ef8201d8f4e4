#!/usr/bin/env bash
# read_file and archive_contents through the harness, inside and outside the
# home folder.
set -euo pipefail
call=$1
home=$(mktemp -d)
outside=$(mktemp -d)
trap 'rm -rf "$home" "$outside"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

mkdir -p "$home/Documents"
printf 'hola\nmundo' > "$home/Documents/notas.txt"
printf 'fuera' > "$outside/afuera.txt"

check "a relative path reads from home" '"hola\nmundo"' "$("$call" read_file '{"path":"Documents/notas.txt"}')"
check "the documents alias" '"hola\nmundo"' "$("$call" read_file '{"path":"documentos/notas.txt","search":null}')"

set +e
err=$("$call" read_file "{\"path\":\"$outside/afuera.txt\"}" 2>&1 >/dev/null); code=$?
check "outside home is refused" "1:error: Solo puedo tocar cosas dentro de $home" "$code:$err"
err=$("$call" read_file '{"path":"Documents"}' 2>&1 >/dev/null)
check "a folder is no file" "error: No existe el archivo $home/Documents" "$err"
err=$("$call" read_file '{}' 2>&1 >/dev/null)
check "path is required" 'error: invalid args `path` for command `read_file`: command read_file missing required key path' "$err"
err=$("$call" archive_contents "{\"path\":\"$home/Documents/notas.txt\"}" 2>&1 >/dev/null)
check "archive_contents on a text file" "error: Todavía no sé abrir .txt (sí .zip y .7z)" "$err"
err=$("$call" archive_contents "{\"path\":\"$outside/a.zip\"}" 2>&1 >/dev/null); code=$?
check "archive_contents outside home is refused" "1" "$code"
set -e

finish_checks
