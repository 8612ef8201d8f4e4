#!/usr/bin/env bash
# Checks scripts/check-layers on small made-up trees: each case adds one file
# (or replaces src/CMakeLists.txt) in a clean tree and expects the script's
# exit code and first line of output.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
script=$here/../../scripts/check-layers

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A clean tree: its CMakeLists hides a missing folder in comments, the
# platform uses X11, spawn.h and /proc as it may, and every layer includes
# only its own or earlier layers, in all the ways an include can be written.
make_tree() {
  local root=$1
  mkdir -p "$root"/src/{platform,documents/sheets,framework} "$root/tools"
  cat >"$root/src/CMakeLists.txt" <<'EOF'
# Lowest layer first.
add_subdirectory(platform)
# add_subdirectory(retired)
#[[ Retired while nothing uses it:
add_subdirectory(retired)
]]
add_subdirectory(documents/sheets) # before the documents that use it
ADD_SUBDIRECTORY("documents")
add_subdirectory(framework)
EOF
  printf '%s\n' '#pragma once' '#include <X11/Xlib.h>' >"$root/src/platform/window.hpp"
  printf '%s\n' '#include "platform/window.hpp"' '#include <spawn.h>' \
    'const char* exe = "/proc/self/exe";' >"$root/src/platform/exe_path.cpp"
  printf '%s\n' '#pragma once' '#include "platform/window.hpp"' >"$root/src/documents/sheets/cells.hpp"
  printf '%s\n' '#include "cells.hpp"' '#include <vector>' >"$root/src/documents/sheets/cells.cpp"
  printf '%s\n' '#pragma once' '#include "sheets/cells.hpp"' >"$root/src/documents/reader.hpp"
  printf '%s\n' '#include "documents/reader.hpp"' '#include "version.hpp"' \
    '// Only src/platform reads "/proc/self/exe"; /* #include <X11/Xlib.h> */' \
    'const char* name = "posix_spawn(";' >"$root/src/documents/reader.cpp"
  printf '%s\n' '#include <QString>' '#include "documents/reader.hpp"' >"$root/src/framework/app.cpp"
  printf '%s\n' '#include "framework/app.hpp"' >"$root/tools/tool.cpp"
}

clean="check-layers: 8 files, 4 layers, no upward includes"
one_more="check-layers: 9 files, 4 layers, no upward includes"
n=0
while IFS='|' read -r name file content expected_status expected; do
  n=$((n + 1))
  tree=$work/tree$n
  make_tree "$tree"
  if [[ -n $file ]]; then
    mkdir -p "$(dirname "$tree/$file")"
    printf '%b\n' "$content" >"$tree/$file"
  fi
  expected=${expected//@clean@/$clean}
  expected=${expected//@one_more@/$one_more}
  out=$("$script" --root "$tree" 2>&1)
  status=$?
  check "$name: exit code" "$expected_status" "$status"
  check "$name: first line" "$expected" "$(head -n 1 <<<"$out")"
  # A refusal is the only one: the clean tree around it must stay quiet.
  if ((expected_status == 1)); then
    check "$name: nothing else refused" 1 "$(grep -c -E '^(src|tools)/' <<<"$out")"
  fi
done <<'EOF'
clean tree|||0|@clean@
same-layer include|src/documents/sheets/rows.cpp|#include "documents/sheets/cells.hpp"|0|@one_more@
downward includes|src/framework/view.cpp|#include "platform/window.hpp"\n#include "documents/sheets/cells.hpp"\n#include "../documents/reader.hpp"|0|@one_more@
X11 and /proc inside platform|src/platform/screen.cpp|#include <X11/Xutil.h>\nauto cpu = "/sys/devices/system/cpu";|0|@one_more@
upward include|src/platform/uses_documents.cpp|#include <vector>\n#include "documents/reader.hpp"|1|src/platform/uses_documents.cpp:2: platform includes documents/reader.hpp of the later layer documents
longest prefix decides the layer|src/documents/sheets/bad.cpp|#pragma once\n\n#include "documents/reader.hpp"|1|src/documents/sheets/bad.cpp:3: documents/sheets includes documents/reader.hpp of the later layer documents
relative upward include|src/documents/sheets/up.cpp|#include "../reader.hpp"|1|src/documents/sheets/up.cpp:1: documents/sheets includes ../reader.hpp of the later layer documents
X11 outside platform|src/documents/draw.cpp|#include <vector>\n#include <X11/Xlib.h>|1|src/documents/draw.cpp:2: <X11/Xlib.h> (X11) is allowed only in src/platform
D-Bus outside platform|src/framework/bus.cpp|#include <sdbus-c++/sdbus-c++.h>|1|src/framework/bus.cpp:1: <sdbus-c++/sdbus-c++.h> (D-Bus) is allowed only in src/platform
X11 in tools|tools/grab.cpp|#include <X11/Xlib.h>|1|tools/grab.cpp:1: <X11/Xlib.h> (X11) is allowed only in src/platform
Qt outside framework|src/documents/text.cpp|#include <QString>|1|src/documents/text.cpp:1: <QString> (Qt) is allowed only in src/framework
/proc literal outside platform|src/documents/self.cpp|int f();\nauto exe = std::filesystem::read_symlink("/proc/self/exe");|1|src/documents/self.cpp:2: literal "/proc/self/exe" names a /proc or /sys path, allowed only in src/platform
posix_spawn outside platform|src/documents/run.cpp|int r = ::posix_spawnp(&pid, "ls", nullptr, nullptr, argv, environ);|1|src/documents/run.cpp:1: posix_spawn call is allowed only in src/platform
file outside every layer|src/stray/loose.cpp|int loose;|1|src/stray/loose.cpp: not under any layer folder listed in src/CMakeLists.txt
order through a variable|src/CMakeLists.txt|foreach(f platform documents)\n  add_subdirectory(${f})\nendforeach()|2|check-layers: src/CMakeLists.txt:2: add_subdirectory(${f}) names its folder through a variable; write the layer order as plain add_subdirectory(<folder>) lines, lowest layer first
no order at all|src/CMakeLists.txt|# add_subdirectory(platform)|2|check-layers: src/CMakeLists.txt has no add_subdirectory(<folder>) lines giving the layer order
EOF

finish_checks
