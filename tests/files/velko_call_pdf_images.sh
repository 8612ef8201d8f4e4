#!/usr/bin/env bash
# The image and PDF file tasks through the harness, on a temporary home,
# checked with the outside tools people open the results with.
set -euo pipefail
call=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
docs=$root/home/Documents
mkdir -p "$docs"
export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/home/.local/share
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
fails() { "$call" "$@" 2>&1 >/dev/null || true; }
task() { "$call" file_task "{\"task\":\"$1\",\"paths\":$2${3:+,\"options\":$3}}"; }

convert -size 1500x1000 gradient:red-blue "$docs/foto.png"
convert -size 4000x3000 plasma:fractal -quality 92 "$docs/grande.jpg"

check "img_pdf answers the PDF beside the image" "[\"$docs/foto.pdf\"]" "$(task img_pdf '["Documentos/foto.png"]')"
check "one 720 x 480 page" "Pages: 1|Page size: 720 x 480 pts" \
  "$(pdfinfo "$docs/foto.pdf" | grep -E '^(Pages|Page size):' | tr -s ' ' | paste -sd '|')"

# A page tree whose middle node holds the pages' size, rotation and font,
# and an outline; qpdf writes the cross-reference table.
cat > "$root/heredado-crudo.pdf" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R /Outlines 8 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 3 >> endobj
3 0 obj << /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 200 300] /Rotate 90 /Resources << /Font << /F1 7 0 R >> >> >> endobj
4 0 obj << /Type /Page /Parent 3 0 R /Contents 10 0 R >> endobj
5 0 obj << /Type /Page /Parent 3 0 R /Contents 10 0 R >> endobj
6 0 obj << /Type /Page /Parent 3 0 R /Contents 10 0 R >> endobj
7 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj
8 0 obj << /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >> endobj
9 0 obj << /Title (dos) /Parent 8 0 R /Dest [5 0 R /Fit] >> endobj
10 0 obj << /Length 40 >> stream
BT /F1 12 Tf 20 150 Td (heredada) Tj ET
endstream endobj
trailer << /Root 1 0 R /Size 11 >>
%%EOF
PDF
qpdf "$root/heredado-crudo.pdf" "$docs/heredado.pdf" 2>/dev/null || [[ $? -eq 3 ]]
task img_pdf '["Documentos/foto.png","Documentos/foto.png"]' >/dev/null

merged=$(task pdf_merge '["Documentos/heredado.pdf","Documentos/imágenes unidas.pdf"]')
check "pdf_merge answers PDFs unidos" "[\"$docs/PDFs unidos.pdf\"]" "$merged"
check "with five pages" "Pages: 5" "$(pdfinfo "$docs/PDFs unidos.pdf" | grep '^Pages:' | tr -s ' ')"
check "the inherited page keeps its size and rotation" "Page 1 size: 200 x 300 pts|Page 1 rot: 90" \
  "$(pdfinfo -f 1 -l 1 "$docs/PDFs unidos.pdf" | grep -E '^Page +1 (size|rot):' | tr -s ' ' | paste -sd '|')"
check "and its text" "heredada" "$(pdftotext -f 1 -l 1 "$docs/PDFs unidos.pdf" - | tr -d '\f\n ')"
check "the image pages keep theirs" "Page 5 size: 720 x 480 pts|Page 5 rot: 0" \
  "$(pdfinfo -f 5 -l 5 "$docs/PDFs unidos.pdf" | grep -E '^Page +5 (size|rot):' | tr -s ' ' | paste -sd '|')"
check "qpdf --check finds neither errors nor warnings" "0" "$(qpdf --check "$docs/PDFs unidos.pdf" >/dev/null 2>&1; echo $?)"
check "there is no outline" "0" "$(qpdf --qdf "$docs/PDFs unidos.pdf" - | grep -c '/Outlines' || true)"

pages="$docs/PDFs unidos (páginas)"
split=$(task pdf_split '["Documentos/PDFs unidos.pdf"]')
check "pdf_split names its pages" \
  "[\"$pages/página 001.pdf\",\"$pages/página 002.pdf\",\"$pages/página 003.pdf\",\"$pages/página 004.pdf\",\"$pages/página 005.pdf\"]" \
  "$split"
check "each a one-page PDF" "Pages: 1" "$(pdfinfo "$pages/página 004.pdf" | grep '^Pages:' | tr -s ' ')"

# Encrypted: one needs a password to open, one opens without one but says
# its key is 40 bits long where AES needs 128.
qpdf --encrypt clave dueno 256 -- "$docs/heredado.pdf" "$docs/cerrado.pdf"
qpdf --encrypt "" dueno 128 --use-aes=y -- --object-streams=disable "$docs/heredado.pdf" "$root/aes.pdf"
sed 's|/Filter /Standard /Length 128|/Filter /Standard /Length 40 |' "$root/aes.pdf" > "$docs/clave corta.pdf"
protected="error: El archivo está protegido con contraseña: no lo puedo abrir"
check "pdf_split refuses a PDF with a password as read_file does" "$protected" \
  "$(fails file_task '{"task":"pdf_split","paths":["Documentos/cerrado.pdf"]}')"
check "so does pdf_merge" "$protected" "$(fails file_task '{"task":"pdf_merge","paths":["Documentos/cerrado.pdf"]}')"
check "and names it among others" "error: No pude abrir $docs/cerrado.pdf: está protegido con contraseña" \
  "$(fails file_task '{"task":"pdf_merge","paths":["Documentos/heredado.pdf","Documentos/cerrado.pdf"]}')"
printf 'no soy un PDF' > "$docs/texto.pdf"
check "a file that is no PDF is said so in Spanish" "error: No pude abrir $docs/texto.pdf: está dañado o no es un PDF" \
  "$(fails file_task '{"task":"pdf_merge","paths":["Documentos/texto.pdf"]}')"
task pdf_split '["Documentos/clave corta.pdf"]' >/dev/null
check "a key length that does not fit the cipher still gives sound pages" "0|0|0" \
  "$(for n in 1 2 3; do qpdf --check "$docs/clave corta (páginas)/página 00$n.pdf" >/dev/null 2>&1; echo $?; done | paste -sd '|')"

check "img_shrink answers the lighter copy" "[\"$docs/grande (liviana).jpg\"]" "$(task img_shrink '["Documentos/grande.jpg"]')"
check "fitted into 1920" "JPEG 1920x1440" "$(identify -format '%m %wx%h' "$docs/grande (liviana).jpg")"
check "img_convert refuses tiff" "error: No sé guardar imágenes en tiff" \
  "$(fails file_task '{"task":"img_convert","paths":["Documentos/foto.png"],"options":{"formato":"TIFF"}}')"
check "and makes no file" "0" "$(ls "$docs" | grep -c '\.tiff$' || true)"

finish_checks
