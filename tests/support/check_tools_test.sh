#!/usr/bin/env bash
# Checks scripts/check-tools on small made-up trees: a clean tree whose
# scripts use the shell's forms that name no program (functions, case
# patterns, arrays, arithmetic, here-documents, sourced helpers), then one
# change each that must be refused, with the line that says why.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
script=$here/../../scripts/check-tools

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Installed wherever the project's tests run: g++ (build-essential), jq and
# xdotool (scripts/install-deps); the rest is in essential packages.
make_tree() {
  local root=$1 listed=$2
  mkdir -p "$root/scripts" "$root/tests" "$root/cmake"
  printf '%s\n' '#!/usr/bin/env bash' '[[ ${1:-} == --list ]] && printf "%s\n" '"$listed" >"$root/scripts/install-deps"
  cat >"$root/CMakePresets.json" <<'EOF'
{"version": 6, "configurePresets": [{"name": "dev", "cacheVariables": {"CMAKE_CXX_COMPILER": "g++"}}]}
EOF
  cat >"$root/scripts/helpers.sh" <<'EOF'
helper_check() { grep -q x /dev/null || true; }
EOF
  cat >"$root/scripts/test" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/helpers.sh"
packages=(
  not-a-program another-word
)
say() { echo "$@"; }
case ${1:-} in
  fast|slow) say fast ;;
  *) ;;
esac
for ((i = 0; i < 2; i++)); do say "$i"; done
((count = 1 + 2))
cat <<DATA
heredoc-word is data
DATA
version=$(jq --version | tr -d '\n')
echo "$(g++ --version | head -n 1)" "$(( count * 2 ))" \
  "continued"
helper_check
[[ -x /bin/sh ]] && bash -c 'sort </dev/null'
EOF
  cat >"$root/tests/CMakeLists.txt" <<'EOF'
add_test(NAME tools COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools.sh)
EOF
  cat >"$root/tests/tools.sh" <<'EOF'
#!/usr/bin/env bash
for tool in xdotool jq; do
  command -v "$tool" >/dev/null || exit 77
done
EOF
}

all="g++ jq xdotool"
clean="check-tools: 11 programs, each from a package scripts/install-deps installs"
n=0
while IFS='|' read -r name listed file content expected_status expected; do
  n=$((n + 1))
  tree=$work/tree$n
  make_tree "$tree" "${listed//@all@/$all}"
  if [[ -n $file ]]; then
    mkdir -p "$(dirname "$tree/$file")"
    printf '%b\n' "$content" >"$tree/$file"
  fi
  out=$("$script" --root "$tree" 2>&1)
  status=$?
  check "$name: exit code" "$expected_status" "$status"
  check "$name: first line" "${expected//@clean@/$clean}" "$(head -n 1 <<<"$out")"
  if ((expected_status == 1)); then
    check "$name: the only refusal" 1 "$(grep -c ', named by ' <<<"$out")"
  fi
done <<'EOF'
clean tree|@all@|||0|@clean@
a preset's compiler installed nowhere|@all@|CMakePresets.json|{"version": 6, "configurePresets": [{"name": "dev", "cacheVariables": {"CMAKE_CXX_COMPILER": "g++"}}, {"name": "fuzz", "cacheVariables": {"CMAKE_C_COMPILER": "clang-nowhere-99"}}]}|1|check-tools: clang-nowhere-99, named by CMakePresets.json (preset fuzz, CMAKE_C_COMPILER), is not installed here; scripts/install-deps must install the package that has it
a toolchain's compiler installed nowhere|@all@|cmake/cross.cmake|set(TRIPLE x86_64-nowhere)\nset(CMAKE_CXX_COMPILER ${TRIPLE}-g++)|1|check-tools: x86_64-nowhere-g++, named by cmake/cross.cmake (CMAKE_CXX_COMPILER), is not installed here; scripts/install-deps must install the package that has it
a preset's compiler installed by hand|jq xdotool|||1|check-tools: g++, named by CMakePresets.json (preset dev, CMAKE_CXX_COMPILER), scripts/test:19, is in the package g++, which scripts/install-deps does not install
a program in a substitution in quotes|g++ xdotool|||1|check-tools: jq, named by scripts/test:18, tests/tools.sh:3, is in the package jq, which scripts/install-deps does not install
a tool a test looks up through a for-list|g++ jq|||1|check-tools: xdotool, named by tests/tools.sh:3, is in the package xdotool, which scripts/install-deps does not install
a program named in the commented list|@all@|scripts/programs-named-elsewhere|# run from JavaScript\nnowhere-browser|1|check-tools: nowhere-browser, named by scripts/programs-named-elsewhere:2, is not installed here; scripts/install-deps must install the package that has it
EOF

finish_checks
