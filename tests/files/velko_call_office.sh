#!/usr/bin/env bash
# The Word writer and office documents to PDF through the harness, on a
# temporary home, checked with unzip, LibreOffice, pdfinfo and sha256sum.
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

check "write_docx answers the document" "[\"$docs/informe.docx\"]" \
  "$(task write_docx '["Documentos"]' '{"nombre":"informe","texto":"# Resumen\nhola"}')"
check "a bold 18-point heading, then 11-point text" \
  '<w:rPr><w:b/><w:bCs/><w:sz w:val="36"/><w:szCs w:val="36"/></w:rPr>|<w:rPr><w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr>' \
  "$(unzip -p "$docs/informe.docx" word/document.xml | grep -oE '<w:rPr>(<w:[A-Za-z]+( w:val="[0-9]+")?/>)*</w:rPr>' | paste -sd '|')"
profile=$root/perfil
soffice -env:UserInstallation="file://$profile" --headless --convert-to txt:Text --outdir "$root/txt" "$docs/informe.docx" >/dev/null 2>&1
check "LibreOffice reads the two lines" "Resumen|hola" "$(sed '1s/^\xEF\xBB\xBF//' "$root/txt/informe.txt" | tr -d '\r' | paste -sd '|')"

printf 'el PDF de antes' >"$docs/informe.pdf"
before=$(sha256sum <"$docs/informe.pdf")
check "office_pdf beside an existing PDF takes the next name" "[\"$docs/informe 2.pdf\"]" \
  "$(task office_pdf '["Documentos/informe.docx"]')"
check "pdfinfo reads it" "Pages: 1" "$(pdfinfo "$docs/informe 2.pdf" | grep '^Pages:' | tr -s ' ')"
check "the old PDF is unchanged" "$before" "$(sha256sum <"$docs/informe.pdf")"
check "no output folder is left beside it" "" "$(ls -A "$docs" | grep '^\.velko-pdf-' || true)"
check "office_pdf of a PDF" "error: No sé pasar .pdf a PDF" "$(fails file_task '{"task":"office_pdf","paths":["Documentos/informe.pdf"]}')"

finish_checks
