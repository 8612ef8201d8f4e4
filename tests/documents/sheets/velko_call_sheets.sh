#!/usr/bin/env bash
# check_sheet and the table branches of read_file through the harness.
set -euo pipefail
call=$1
fixtures=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
source "$(dirname "${BASH_SOURCE[0]}")/../../support/checks.sh"
printf 'Nombre,Monto\nAna,"1,5"\nBeto,$ 1.500\nCarla,3\n' > "$home/datos.CSV"
cp "$fixtures/poi/spreadsheet/1904DateWindowing.xls" "$home/fechas.xls"
mkdir "$home/carpeta"
cp "$fixtures/protected/cryptoapi-default-password.xls" "$home/cifrada.xls"
cp "$fixtures/protected/agile-other-password.xlsx" "$home/con clave.xlsx"

check "a csv review is the review alone, under the file name" \
  '"## hoja \"datos.CSV\": 3 filas con datos (de la fila 2 a la 4), títulos en la fila 1; cada fila se identifica por A \"Nombre\"\n\nceldas vacías:\n- ninguna\n\nerrores de fórmula:\n- ninguno\n\ndatos raros:\n- nada raro\n\nrepetidos:\n- nada repetido\n\nnúmeros:\n- B \"Monto\": suma 1504.50, promedio 501.50, mín 1.50, máx 1500 (3 valores)\n"' \
  "$("$call" check_sheet '{"path":"datos.CSV","sheet":"x","focus":null}')"
check "read_file on a csv with a row selection" \
  '"## hoja \"datos.CSV\" (4 filas)\nfila 1: A=Nombre | B=Monto\nfila 3: A=Beto | B=$ 1.500\n"' \
  "$("$call" read_file '{"path":"datos.CSV","rows":"3"}')"
check "read_file on an xls names every sheet" \
  '"hojas del archivo: \"Sheet1\", \"Sheet2\", \"Sheet3\"\n\n## hoja \"Sheet1\" (1 filas)\nfila 1: A=01/01/2000 | B=01/01/2000\n\n"' \
  "$("$call" read_file '{"path":"fechas.xls","sheet":"sheet1"}')"
check "read_file on an xls encrypted with the default password" \
  '"hojas del archivo: \"Datos\"\n\n## hoja \"Datos\" (4 filas)\nfila 1: A=nombre | B=importe\nfila 2: A=Ana | B=1.50\nfila 3: A=Ñandú | B=42\nfila 4: A=total | B=43.50\n\n"' \
  "$("$call" read_file '{"path":"cifrada.xls"}')"
set +e
check "check_sheet on a workbook with another password" \
  "error: El archivo está protegido con contraseña: no lo puedo abrir" \
  "$("$call" check_sheet '{"path":"con clave.xlsx"}' 2>&1 >/dev/null)"
check "an unknown sheet" 'error: No hay una hoja "nada". Las hojas son: Sheet1, Sheet2, Sheet3' \
  "$("$call" check_sheet '{"path":"fechas.xls","sheet":"nada"}' 2>&1 >/dev/null)"
check "a folder is no file" "error: No existe el archivo $home/carpeta" \
  "$("$call" check_sheet '{"path":"carpeta"}' 2>&1 >/dev/null)"
check "a text file is no workbook" "error: No pude abrir la planilla: no reconozco el formato del archivo" \
  "$(printf 'hola' > "$home/notas.txt"; "$call" check_sheet '{"path":"notas.txt"}' 2>&1 >/dev/null)"
set -e

finish_checks
