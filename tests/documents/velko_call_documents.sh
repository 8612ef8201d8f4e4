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

# A PDF whose font maps "~" to U+0000 and "x", and a second page whose crop
# box misses its media box.
python3 - "$home/Documents/raro.pdf" <<'PY'
import sys
cmap = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def /CMapType 2 def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfchar <7E> <00000078> endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n")
def stream(text):
    return f"<< /Length {len(text)} >>\nstream\n{text}endstream"
page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] {} /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>"
objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [5 0 R 7 0 R] /Count 2 >>",
           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 4 0 R >>", stream(cmap),
           page.format("", 6), stream("BT /F1 12 Tf 72 720 Td 14 TL (antes ~ despues) Tj T* (y sigue) Tj ET\n"),
           page.format("/CropBox [700 800 900 1000]", 8), stream("BT /F1 12 Tf 72 720 Td (recortada) Tj ET\n")]
out, offsets = "%PDF-1.4\n", []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += f"{number} 0 obj\n{body}\nendobj\n"
xref = len(out)
out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010} 00000 n \n" for o in offsets)
out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
open(sys.argv[1], "w").write(out)
PY
check "a character mapped to U+0000 keeps the rest of the page" '"página 1 a 1 de 2:\nantes x despues\ny sigue"' \
  "$("$call" read_file '{"path":"Documents/raro.pdf","pages":"1"}')"
check "a page cropped outside its media box is read" '"página 2 a 2 de 2:\nrecortada"' \
  "$("$call" read_file '{"path":"Documents/raro.pdf","pages":"2"}')"
printf 'no soy un PDF' > "$home/Documents/texto.pdf"
set +e
err=$("$call" read_file '{"path":"Documents/texto.pdf"}' 2>&1 >/dev/null)
set -e
check "a file that is no PDF is said so in Spanish" "error: No pude leer el PDF: está dañado o no es un PDF" "$err"

finish_checks
