#!/usr/bin/env bash
# Checks tests/support/with-xvfb: parallel runs get distinct live servers,
# a server that lies about its display is replaced, the command's exit code
# and output come through untouched, and no server outlives its run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"
with_xvfb=$here/with-xvfb

for tool in Xvfb xdotool pgrep; do
  command -v "$tool" >/dev/null || { echo "with_xvfb_test: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Waits until a file has been written, for at most 30 seconds.
wait_for_file() {
  local deadline=$((SECONDS + 30))
  until [[ -s $1 ]] || ((SECONDS >= deadline)); do sleep 0.05; done
  [[ -s $1 ]]
}

# "gone" when none of the given pids is still running.
all_gone() {
  local pid
  (($#)) || { echo "no pid recorded"; return; }
  for pid in "$@"; do
    kill -0 "$pid" 2>/dev/null && { echo "pid $pid still runs"; return; }
  done
  echo gone
}

# --- parallel runs: each moves its pointer, waits until every run has moved
# its own, then reads its pointer back; runs sharing a server would see each
# other's moves. One xdotool does all three: the server resets, pointer and
# all, whenever its last client leaves. Each command is with-xvfb's child,
# like the server, which is how the commands here find their server's pid.
cat >"$work/run.sh" <<'EOF'
dir=$1 i=$2 runs=$3
pgrep -P "$PPID" -x Xvfb >"$dir/server.$i"
eval "$(xdotool mousemove $((i * 10 + 5)) 7 \
  exec --sync --args 5 bash "$dir/barrier.sh" "$dir" "$i" "$runs" getmouselocation --shell)"
[[ -e $dir/met.$i ]] && echo "$DISPLAY $X" >"$dir/seen.$i"
EOF
cat >"$work/barrier.sh" <<'EOF'
dir=$1 i=$2 runs=$3
touch "$dir/moved.$i"
deadline=$((SECONDS + 60))
until (($(ls "$dir" | grep -c '^moved\.') >= runs)); do
  ((SECONDS < deadline)) || exit 1
  sleep 0.05
done
touch "$dir/met.$i"
EOF
# On the machine's own loopback: servers in network namespaces of their own
# may take the same number, each on its own abstract socket.
runs=8
pids=()
for ((i = 0; i < runs; i++)); do
  VELKO_OWN_NETWORK=0 "$with_xvfb" -- bash "$work/run.sh" "$work" "$i" "$runs" &
  pids+=($!)
done
statuses=
for pid in "${pids[@]}"; do
  wait "$pid"
  statuses+="$? "
done
check "every parallel run succeeds" "$(printf '0 %.0s' $(seq $runs))" "$statuses"
check "each run has a display of its own" "$runs" "$(cut -d' ' -f1 "$work"/seen.* | sort -u | grep -c '^:[0-9][0-9]*$')"
own=0
for ((i = 0; i < runs; i++)); do
  [[ $(cut -d' ' -f2 "$work/seen.$i" 2>/dev/null) == $((i * 10 + 5)) ]] && own=$((own + 1))
done
check "each run's server kept its own pointer" "$runs" "$own"
check "no parallel run's server remains" gone "$(all_gone $(cat "$work"/server.*))"

# --- exit codes, output and screen size.
while IFS='|' read -r name expected_status expected_out args; do
  eval "set -- $args"
  out=$("$with_xvfb" "$@" 2>"$work/stderr")
  status=$?
  check "$name: exit code" "$expected_status" "$status"
  check "$name: output" "$expected_out" "$out"
  check "$name: nothing on stderr" "" "$(cat "$work/stderr")"
done <<'EOF'
success|0|hello|-- echo hello
failure|3||-- sh -c 'exit 3'
large code|42||-- sh -c 'exit 42'
killed command|143||-- sh -c 'kill -TERM $$'
default screen|0|1920 1080|-- xdotool getdisplaygeometry
chosen screen|0|800 600|--screen 800x600x24 -- xdotool getdisplaygeometry
EOF

"$with_xvfb" >/dev/null 2>&1
check "no command is a usage error" 2 "$?"

# --- the command has a loopback of its own where the kernel allows one: a
# port held on the machine's loopback is free there, and the display works.
# The port is one the system finds free here, so that whatever else listens
# on the machine (the fakes of a running copy) changes nothing.
if "$here/with-own-network" --probe; then
  listen='import signal, socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
print(s.getsockname()[1], flush=True)
signal.pause()'
  python3 -c "$listen" >"$work/held" &
  holder=$!
  wait_for_file "$work/held"
  port=$(cat "$work/held")
  check "own loopback: a port is held outside" yes "$([[ $port =~ ^[0-9]+$ ]] && echo yes)"
  out=$("$with_xvfb" -- bash -c 'python3 -c "import socket, sys; socket.socket().bind((\"127.0.0.1\", int(sys.argv[1])))" "$1" &&
    xdotool getdisplaygeometry' with-xvfb "$port" 2>"$work/stderr")
  check "own loopback: the port is free inside" "1920 1080" "$out"
  kill "$holder"
  wait "$holder" 2>/dev/null
else
  echo "# SKIP own loopback: the kernel gives no network namespace here"
fi

# --- a first server that misbehaves is stopped and replaced. The fake
# stands in for Xvfb once (with-xvfb passes "-displayfd <fd>" first), then
# hands over to the real one.
mkdir -p "$work/bin"
cat >"$work/bin/Xvfb" <<'EOF'
#!/usr/bin/env bash
if [[ $FAKE_MODE == never ]] || mkdir "$FAKE_DIR/used" 2>/dev/null; then
  echo $$ >"$FAKE_DIR/pid"
  case $FAKE_MODE in
    occupied) echo "$FAKE_NUMBER" >&"$2"; exec sleep 30 ;;
    dies) echo "$FAKE_NUMBER" >&"$2"; exit 1 ;;
    silent | never) exit 1 ;;
  esac
fi
exec "$REAL_XVFB" "$@"
EOF
chmod +x "$work/bin/Xvfb"
real_xvfb=$(command -v Xvfb)
# The occupied display is a real one, served by an outer with-xvfb.
cat >"$work/inner.sh" <<'EOF'
export FAKE_NUMBER=${DISPLAY#:}
exec "$WITH_XVFB" -- bash -c 'pgrep -P "$PPID" -x Xvfb >"$FAKE_DIR/inner.server"
  [[ $DISPLAY != ":$FAKE_NUMBER" ]] && xdotool getmouselocation >/dev/null'
EOF
while IFS='|' read -r mode expected_status; do
  rm -rf "$work/fake" && mkdir "$work/fake"
  "$with_xvfb" -- env PATH="$work/bin:$PATH" REAL_XVFB="$real_xvfb" WITH_XVFB="$with_xvfb" \
    FAKE_DIR="$work/fake" FAKE_MODE="$mode" bash "$work/inner.sh" 2>"$work/stderr"
  status=$?
  check "first server $mode: exit code" "$expected_status" "$status"
  check "first server $mode: fake stopped" gone "$(all_gone "$(cat "$work/fake/pid")")"
  if ((expected_status == 0)); then
    check "first server $mode: real server stopped" gone "$(all_gone "$(cat "$work/fake/inner.server")")"
  else
    check "first server $mode: command not run" "" "$(ls "$work/fake" | grep inner)"
    check "first server $mode: says why" 1 "$(grep -c '^with-xvfb: no private X server' "$work/stderr")"
  fi
done <<'EOF'
occupied|0
dies|0
silent|0
never|1
EOF

# --- SIGTERM to with-xvfb alone reaches the command and stops the server.
cat >"$work/term.sh" <<'EOF'
pgrep -P "$PPID" -x Xvfb >"$1.server"
trap 'kill "$sleeper"; touch "$1.term"; exit 0' TERM
sleep 30 &
sleeper=$!
echo $$ >"$1.command"
wait
EOF
"$with_xvfb" -- bash "$work/term.sh" "$work/term" &
pid=$!
if wait_for_file "$work/term.command" && wait_for_file "$work/term.server"; then
  kill -TERM "$pid"
fi
wait "$pid"
check "SIGTERM: dies of it" 143 "$?"
check "SIGTERM: reaches the command" yes "$([[ -e $work/term.term ]] && echo yes)"
check "SIGTERM: command and server stopped" gone "$(all_gone "$(cat "$work/term.command")" "$(cat "$work/term.server")")"

finish_checks
