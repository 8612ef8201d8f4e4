#!/usr/bin/env bash
# The session token through the harness: in a Secret Service (a private
# session bus and gnome-keyring unlocked with an empty password) where
# secret-tool finds it and no file holds it, and in the owner-only file when
# there is no bus.
#   velko_call_session.sh <velko-call> <relay base>
set -euo pipefail
call=$1
relay=$2
for tool in dbus-daemon gnome-keyring-daemon secret-tool; do
  command -v "$tool" >/dev/null || { echo "skip: $tool is not installed"; exit 77; }
done
home=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home/run
mkdir -m 700 "$home/run"
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"
file=$XDG_DATA_HOME/com.tarvin.app/sesion

# Without a session bus the file keeps the token, readable by its owner only.
(
  unset DBUS_SESSION_BUS_ADDRESS
  check "no bus: set answers null" "null" "$("$call" set_session_token '{"token":"tok-archivo"}' 2>/dev/null)"
  check "no bus: the file is the owner's only" "600" "$(stat -c %a "$file")"
  check "no bus: get reads it back" '"tok-archivo"' "$("$call" get_session_token '{}')"
  finish_checks
)

# A private bus and keyring.
{ read -r address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
pids+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS=$address
printf '\n' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$home/keyring.log" 2>&1 &
pids+=($!)
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 1 100); do owned && break; sleep 0.1; done
owned || { echo "skip: the keyring did not start"; cat "$home/keyring.log"; exit 77; }

out=$("$call" set_session_token '{"token":"tok-llavero"}' 2>"$home/err")
check "set answers null" "null" "$out"
check "and announces the change" "event session-changed null" "$(cat "$home/err")"
check "get reads the keyring" '"tok-llavero"' "$("$call" get_session_token '{}')"
check "secret-tool finds it under the relay" "tok-llavero" "$(secret-tool lookup relay "$relay")"
check "the write to the keyring removed the file" "no file" "$([[ -e $file ]] && echo file || echo "no file")"
check "another relay's entry is not this one" "" "$(secret-tool lookup relay https://otro.invalid || true)"
check "clearing answers null" "null" "$("$call" set_session_token '{"token":null}' 2>/dev/null)"
check "and get is null again" "null" "$("$call" get_session_token '{}')"
check "the keyring forgot it" "" "$(secret-tool lookup relay "$relay" || true)"
finish_checks
