#!/usr/bin/env bash
# The readers through the harness against links another user made in a
# folder shared with the user: read_file, check_sheet, archive_contents and
# list_folder refuse such a link, or a path through one, by name with the
# file tasks' own words, and read the user's own links as always. The links
# are made by a child dropped to another user (nobody), so the kernel owns
# them to that user; the test runs as root.
set -euo pipefail
call=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
# The whole answer: the refusal alone, nothing of what the link leads to.
answer() { "$call" "$@" 2>&1 || true; }
as_other_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

chmod 755 "$home"
mkdir -p "$home/secreto" "$home/compartida"
printf 'CLAVE PRIVADA' >"$home/secreto/clave.txt"
printf 'OTRA' >"$home/secreto/otra.txt"
printf 'clave,1\n' >"$home/secreto/datos.csv"
python3 - "$home/secreto/arch.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("clave.txt", "CLAVE")
PY
chmod 700 "$home/secreto"
chmod 777 "$home/compartida"
shared=$home/compartida
for pair in nota.txt:secreto/clave.txt datos.csv:secreto/datos.csv arch.zip:secreto/arch.zip dir:secreto; do
  as_other_user ln -s "$home/${pair#*:}" "$shared/${pair%%:*}"
done
check "the links are the other user's" "65534 65534 65534 65534" \
  "$(stat -c %u "$shared/nota.txt" "$shared/datos.csv" "$shared/arch.zip" "$shared/dir" | xargs)"
ln -s "$home/secreto/otra.txt" "$shared/propio.txt"

is_link="es un enlace de otro usuario"
through="pasa por un enlace de otro usuario"
while IFS='|' read -r command arguments expected; do
  check "$command $arguments" "error: No uso $expected" "$(answer "$command" "$arguments")"
done <<TABLE
read_file|{"path":"compartida/nota.txt"}|$shared/nota.txt: $is_link
read_file|{"path":"compartida/dir/clave.txt"}|$shared/dir/clave.txt: $through
read_file|{"path":"compartida/datos.csv","rows":"1"}|$shared/datos.csv: $is_link
read_file|{"path":"compartida/arch.zip"}|$shared/arch.zip: $is_link
check_sheet|{"path":"compartida/datos.csv"}|$shared/datos.csv: $is_link
check_sheet|{"path":"compartida/dir/datos.csv"}|$shared/dir/datos.csv: $through
archive_contents|{"path":"compartida/arch.zip"}|$shared/arch.zip: $is_link
archive_contents|{"path":"compartida/dir/arch.zip"}|$shared/dir/arch.zip: $through
list_folder|{"path":"compartida/dir"}|$shared/dir: $is_link
TABLE

# The user's own link is read as always, and the shared folder is listed.
check "read_file follows the user's own link" '"OTRA"' "$("$call" read_file '{"path":"compartida/propio.txt"}')"
check "list_folder lists the shared folder" '["arch.zip","datos.csv","dir","nota.txt","propio.txt"]' \
  "$("$call" list_folder '{"path":"compartida"}')"
finish_checks
