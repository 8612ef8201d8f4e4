#!/usr/bin/env bash
# The CSV and workbook tasks through the harness, on a temporary home: our
# workbook read by LibreOffice, and LibreOffice's xlsx, xls and ods of one
# hand-written workbook turned into CSV files.
set -euo pipefail
call=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME=$root/home XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/home/.local/share
mkdir -p "$HOME/Documents" "$root/lo"
docs=$HOME/Documents
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
fails() { "$call" "$@" 2>&1 >/dev/null || true; }
task() { "$call" file_task "{\"task\":\"$1\",\"paths\":[$2]}"; }
soffice_to() { soffice "-env:UserInstallation=file://$root/lo/profile" --headless --convert-to "$@" >/dev/null 2>&1; }
bytes() { od -An -c "$1" | tr -s ' \n' ' '; }

printf 'nombre;importe;codigo\nAna;1,5;007\n' > "$docs/datos.csv"
check "csv_xlsx of a semicolon CSV" "[\"$docs/datos.xlsx\"]" "$(task csv_xlsx '"Documentos/datos.csv"')"
sheet=$(unzip -p "$docs/datos.xlsx" xl/worksheets/sheet1.xml)
check "1,5 is the number 1.5" '<c r="B2"><v>1.5</v></c>' "$(grep -o '<c r="B2"><v>[^<]*</v></c>' <<<"$sheet")"
check "007 is an inline string" '<c r="C2" t="inlineStr"><is><t>007</t></is></c>' \
  "$(grep -o '<c r="C2" t="inlineStr"><is><t>[^<]*</t></is></c>' <<<"$sheet")"
soffice_to csv --outdir "$root/lo/out" "$docs/datos.xlsx"
check "LibreOffice reads the workbook back" $'nombre,importe,codigo\nAna,1.5,007' "$(cat "$root/lo/out/datos.csv")"
check "a rerun takes the next free name" "[\"$docs/datos 2.xlsx\"]" "$(task csv_xlsx '"Documentos/datos.csv"')"

# The mark is the file's, not A1's; a number keeps every digit, an identifier
# too long for a double stays a text, and the escapes read back.
printf '\xEF\xBB\xBF1.0413926851582251,12345678901234567890,_x0041_,"c\rr"\n' > "$docs/digitos.csv"
check "csv_xlsx of a CSV with its mark" "[\"$docs/digitos.xlsx\"]" "$(task csv_xlsx '"Documentos/digitos.csv"')"
check "every digit of a number is written" '<c r="A1"><v>1.0413926851582251</v></c>' \
  "$(unzip -p "$docs/digitos.xlsx" xl/worksheets/sheet1.xml | grep -o '<c r="A1"><v>[^<]*</v></c>')"
soffice_to csv --outdir "$root/lo/out" "$docs/digitos.xlsx"
check "LibreOffice reads a number and the texts" $'1.04139268515823,12345678901234567890,_x0041_,"c\rr"' \
  "$(cat "$root/lo/out/digitos.csv")"
printf 'x,%.0s' $(seq 16384) > "$docs/ancho.csv"
echo y >> "$docs/ancho.csv"
check "a row past the last column" \
  "error: La fila 1 tiene datos más allá de la columna 16.384, la última de una planilla" \
  "$(fails file_task '{"task":"csv_xlsx","paths":["Documentos/ancho.csv"]}')"

seq 1000001 > "$docs/filas.csv"
check "more than a million rows" "error: El CSV tiene más de 1.000.000 de filas: no entra entero en una planilla" \
  "$(fails file_task '{"task":"csv_xlsx","paths":["Documentos/filas.csv"]}')"
check "writes nothing" "" "$(ls "$docs" | grep -v '\.csv$' | grep filas || true)"

# Two sheets: Ventas with its used range from C3 and every kind of cell,
# Gastos with one row.
cat > "$root/lo/informe.fods" <<'FODS'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:automatic-styles>
  <number:date-style style:name="N1"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
  <style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>
  <number:boolean-style style:name="N2"><number:boolean/></number:boolean-style>
  <style:style style:name="ce2" style:family="table-cell" style:data-style-name="N2"/>
 </office:automatic-styles>
 <office:body>
  <office:spreadsheet>
   <table:table table:name="Ventas">
    <table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="5"/></table:table-row>
    <table:table-row>
     <table:table-cell table:number-columns-repeated="2"/>
     <table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="0.1"><text:p>0.1</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="1234567.5"><text:p>1234567.5</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:number-columns-repeated="2"/>
     <table:table-cell office:value-type="float" office:value="1e21"><text:p>1E+21</text:p></table:table-cell>
     <table:table-cell table:style-name="ce1" office:value-type="date" office:date-value="2024-01-01"><text:p>2024-01-01</text:p></table:table-cell>
     <table:table-cell table:style-name="ce2" office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:number-columns-repeated="2"/>
     <table:table-cell table:formula="of:=1/0"><text:p>#DIV/0!</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>a,b</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>x"y</text:p></table:table-cell>
    </table:table-row>
    <table:table-row><table:table-cell table:number-columns-repeated="5"/></table:table-row>
    <table:table-row>
     <table:table-cell table:number-columns-repeated="2"/>
     <table:table-cell office:value-type="string"><text:p>l</text:p><text:p>f</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>c&#13;r</text:p></table:table-cell>
     <table:table-cell office:value-type="string"><text:p>;</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
     <table:table-cell table:number-columns-repeated="2"/>
     <table:table-cell office:value-type="string"><text:p><text:s text:c="2"/>lead</text:p></table:table-cell>
    </table:table-row>
   </table:table>
   <table:table table:name="Gastos">
    <table:table-row>
     <table:table-cell office:value-type="string"><text:p>Luz</text:p></table:table-cell>
     <table:table-cell office:value-type="float" office:value="120"><text:p>120</text:p></table:table-cell>
    </table:table-row>
   </table:table>
  </office:spreadsheet>
 </office:body>
</office:document>
FODS
for format in xlsx xls ods; do soffice_to "$format" --outdir "$root/lo/books" "$root/lo/informe.fods"; done
# The readers differ only where the files do: ods stores the date as its
# ISO text; its error result, marked by the extended value type, reads as
# in the other formats.
ventas_xlsx=$'\xEF\xBB\xBF3,0.1,1234567.5\n1000000000000000000000,45292,true\n#DIV/0!,"a,b","x""y"\n,,\n"l\nf","c\rr",;\n  lead,,\n'
ventas_ods=$'\xEF\xBB\xBF3,0.1,1234567.5\n1000000000000000000000,2024-01-01,true\n#DIV/0!,"a,b","x""y"\n,,\n"l\nf","c\rr",;\n  lead,,\n'
gastos=$'\xEF\xBB\xBFLuz,120\n'
for format in xlsx xls ods; do
  cp "$root/lo/books/informe.$format" "$docs/informe.$format"
  check "xlsx_csv of the $format workbook" "[\"$docs/informe - Ventas.csv\",\"$docs/informe - Gastos.csv\"]" \
    "$(task xlsx_csv "\"Documentos/informe.$format\"")"
  expected=$ventas_xlsx
  [[ $format == ods ]] && expected=$ventas_ods
  check "its Ventas bytes" "$(printf '%s' "$expected" | od -An -c | tr -s ' \n' ' ')" "$(bytes "$docs/informe - Ventas.csv")"
  check "its Gastos bytes" "$(printf '%s' "$gastos" | od -An -c | tr -s ' \n' ' ')" "$(bytes "$docs/informe - Gastos.csv")"
  if [[ $format == xlsx ]]; then
    check "a rerun takes the next free names" "[\"$docs/informe - Ventas 2.csv\",\"$docs/informe - Gastos 2.csv\"]" \
      "$(task xlsx_csv '"Documentos/informe.xlsx"')"
    rm "$docs/informe - Ventas 2.csv" "$docs/informe - Gastos 2.csv"
  fi
  rm "$docs/informe - Ventas.csv" "$docs/informe - Gastos.csv"
done
check "the first bytes are the byte-order mark" " 357 273 277 L u z" "$(task xlsx_csv '"Documentos/informe.xlsx"' >/dev/null
  od -An -c -N6 "$docs/informe - Gastos.csv" | tr -s ' \n' ' ' | sed 's/ $//')"
check "lines end in a line feed alone" "0" "$(grep -c $'\r$' "$docs/informe - Gastos.csv" || true)"
check "two inputs join their lists in order" "[\"$docs/datos 2.csv\",\"$docs/informe - Ventas 2.csv\",\"$docs/informe - Gastos 2.csv\"]" \
  "$(task xlsx_csv '"Documentos/datos.xlsx","Documentos/informe.ods"')"
check "a missing workbook" "error: No existe el archivo $docs/x.xlsx" \
  "$(fails file_task '{"task":"xlsx_csv","paths":["Documentos/x.xlsx"]}')"
check "a CSV given as a workbook" "error: No pude abrir la planilla: no reconozco el formato del archivo" \
  "$(fails file_task '{"task":"xlsx_csv","paths":["Documentos/datos.csv"]}')"

finish_checks
