#!/usr/bin/env bash
# The channel letter through the harness on a temporary home: the three
# answered paths, the measurement sheet byte for byte, and both STL files
# measured by our checker and by admesh.
#   velko_call_letters.sh <velko-call> <stl-check>
set -euo pipefail
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/bin" "$root/home/Documents"
cp "$1" "$root/bin/velko-call"
call=$root/bin/velko-call
checker=$2
export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/home/.local/share
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
fails() { "$call" "$@" 2>&1 >/dev/null || true; }

printf '%s' '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 150 50"><rect width="150" height="50"/></svg>' \
  >"$HOME/Documents/letra.svg"
out="$HOME/Documents/letra corpóreo"
check "svg_stl answers the body, the lid and the sheet" \
  "[\"$out/letra - cuerpo.stl\",\"$out/letra - tapa.stl\",\"$out/medidas.txt\"]" \
  "$("$call" file_task '{"task":"svg_stl","paths":["Documentos/letra.svg","Documentos/otra.svg"]}')"

expected=$root/medidas.txt
{ printf '\xef\xbb\xbf'; printf '%s\n' \
  "Letra corpórea de 300 x 100 mm, 40 mm de profundidad" \
  "Luz: frontal (la luz sale por la tapa)" \
  "Tapa 1.2 mm, pared 2 mm, fondo 2 mm, tolerancia de encastre 0.3 mm, labio 3 mm" \
  "2 agujero(s) de 4 mm en el fondo para fijarlo a la pared" \
  "" \
  "Imprimí la tapa con la cara sobre la cama. Para luz frontal usá PLA o PETG blanco; para halo, opaco." \
  "Probá primero con algo chico: la tolerancia depende de cada impresora."; } >"$expected"
check "medidas.txt holds the expected bytes" "same" "$(cmp -s "$expected" "$out/medidas.txt" && echo same || echo differs)"

# facets, size, volume to the hundredth and unpaired edges, from the checker.
measure() {
  "$checker" "$1" | sed -E 's/.*"facets":([0-9]+).*"volume":([0-9.]+).*"unpaired_edges":([0-9]+).*/\1 \2 \3/' |
    awk -v size="$(stat -c %s "$1")" '{ printf "%d %d %.2f %d\n", $1, size == 84 + 50 * $1, $2, $3 }'
}
check "the body: 372 facets, 84 + 50 n bytes, its volume, closed" "372 1 118209.85 0" "$(measure "$out/letra - cuerpo.stl")"
check "the lid: 44 facets, 84 + 50 n bytes, its volume, closed" "44 1 38796.48 0" "$(measure "$out/letra - tapa.stl")"

# admesh sums in 32-bit floats, so its volumes agree to a tenth.
admesh_volume() { admesh "$1" | sed -nE 's/.*Volume +: +([0-9.]+).*/\1/p' | awk '{ printf "%.1f\n", $1 }'; }
admesh_edges() { admesh "$1" | sed -nE 's/^Total disconnected facets +: +([0-9]+).*/\1/p'; }
check "admesh: the body's volume" "118210.0" "$(admesh_volume "$out/letra - cuerpo.stl")"
check "admesh: the lid's volume" "38796.5" "$(admesh_volume "$out/letra - tapa.stl")"
check "admesh: no disconnected facet in the body" "0" "$(admesh_edges "$out/letra - cuerpo.stl")"

# A closed corner and an arc over it: closed solids facing outward, with no
# facet of zero area.
printf '%s' '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 200"><path d="M 10 50 L 10 10 L 50 10 z A 5 5 0 0 1 150 150"/></svg>' \
  >"$HOME/Documents/arco.svg"
"$call" file_task '{"task":"svg_stl","paths":["Documentos/arco.svg"]}' >/dev/null
for part in cuerpo tapa; do
  check "the arc's $part: closed, outward, no flat facet" "0 1 0" \
    "$("$checker" "$HOME/Documents/arco corpóreo/arco - $part.stl" |
      sed -E 's/.*"volume":([-0-9.e+]+).*"unpaired_edges":([0-9]+).*"zero_normals":([0-9]+).*/\2 \1 \3/' |
      awk '{ print $1, ($2 > 0), $3 }')"
done

check "a second letter goes into the next folder" "[\"$HOME/Documents/letra corpóreo (2)/letra - cuerpo.stl\"" \
  "$("$call" file_task '{"task":"svg_stl","paths":["Documentos/letra.svg"],"options":{"luz":"halo"}}' | cut -d, -f1)"
check "a missing drawing" "error: No pude abrir $HOME/Documents/falta.svg: No existe el archivo o la carpeta (os error 2)" \
  "$(fails file_task '{"task":"svg_stl","paths":["Documentos/falta.svg"]}')"
printf 'hola' >"$HOME/Documents/texto.svg"
check "a text that is not a drawing" \
  "error: No pude leer el SVG: SVG data parsing failed cause syntax error at line 1, column 1" \
  "$(fails file_task '{"task":"svg_stl","paths":["Documentos/texto.svg"]}')"

finish_checks
