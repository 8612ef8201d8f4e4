#!/usr/bin/env bash
# The media commands against real players and streams: a session bus and a
# PulseAudio daemon of this test's own (a null sink as the output), scripted
# MPRIS players (fake-mpris) and pacat streams of a sox tone that claim a
# program through PULSE_PROP.
set -uo pipefail
call=$1
fake=$2
for tool in dbus-daemon pulseaudio pactl pacat sox jq base64 identify convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/run"
export HOME=$work XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export PULSE_SERVER=unix:$work/run/pulse/native
unset PULSE_SINK PULSE_SOURCE PULSE_PROP

wait_for() {  # wait_for <description> <seconds> <command...>
  local what=$1 limit=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS > deadline)); then echo "not ok - $what"; return 1; fi
    sleep 0.05
  done
}

dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" >"$work/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
wait_for "the session bus came up" 20 test -S "$work/bus" || exit 1

pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --realtime=no --high-priority=no --log-target=file:"$work/pulse.log" \
  -L module-native-protocol-unix -L "module-null-sink sink_name=velko_out" &
pids+=($!)
wait_for "the PulseAudio daemon came up" 30 pactl info || { cat "$work/pulse.log"; exit 1; }
pactl set-default-sink velko_out

source "$(dirname "$0")/../support/checks.sh"

# stream <binary>: a tone played by pacat under that program's name.
stream() {
  sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 600 sine 440 vol 0.5 2>/dev/null |
    PULSE_PROP="application.process.binary=$1 application.name=$1" pacat --raw --rate=44100 --channels=2 \
      --format=s16le --client-name="$1" &
  pids+=($!)
}
# The sink input of a program: its index.
input_of() { pactl -f json list sink-inputs | jq -r --arg b "$1" '.[] | select(.properties."application.process.binary" == $b) | .index' | head -1; }
raw_volume() { pactl -f json list sink-inputs | jq -r --arg b "$1" '[.[] | select(.properties."application.process.binary" == $b) | .volume[].value] | max'; }
linear() { awk -v r="$1" 'BEGIN { printf "%.6f\n", (r / 65536) ^ 3 }'; }
has_input() { [[ -n "$(input_of "$1")" ]]; }

convert -size 300x200 "xc:#2850a0" "$work/cover.png"
"$fake" spotify "$work/spotify.log" title="Zamba de mi esperanza" artist="Uno,Dos" album="Folklore" \
  length=215000000 position=42000000 status=Playing art="file://$work/cover%20art.png" >"$work/fake.out" 2>&1 &
pids+=($!)
mv "$work/cover.png" "$work/cover art.png"
wait_for "the fake player is on the bus" 20 grep -q ready "$work/fake.out" || exit 1

stream spotify
stream othercall
wait_for "the streams play" 20 has_input spotify || exit 1
wait_for "the call plays" 20 has_input othercall || exit 1
pactl set-sink-input-volume "$(input_of spotify)" 48000
pactl set-sink-input-volume "$(input_of othercall)" 60000
level=$(linear 48000)

# The state of the fake's track, its cover fitted to 160 wide.
"$call" media_state '{}' >"$work/state" 2>"$work/err"
check "media_state answers" "0" "$?"
check "the track" "Zamba de mi esperanza|Uno, Dos|Folklore|spotify|Spotify|true|42000|215000" \
  "$(jq -r '[.title, .artist, .album, .app_id, .app_name, .playing, .position_ms, .duration_ms] | map(tostring) | join("|")' "$work/state")"
jq -r .cover "$work/state" | sed 's/^data:image\/jpeg;base64,//' | base64 -d >"$work/cover.jpg"
check "the cover is a 160 x 107 JPEG" "JPEG 160x107" "$(identify -format '%m %wx%h' "$work/cover.jpg" 2>&1)"
check "its accent colour" "#3973e6" "$(jq -r .color "$work/state")"

# Pause reaches the player; the stream ends at its level.
"$call" media_control '{"action":"pause"}' >"$work/out" 2>"$work/err"
check "pause answers null" "null" "$(cat "$work/out")"
check "the fake got Pause" "Pause" "$(tail -1 "$work/spotify.log")"
check "the stream is back at its level" "48000" "$(raw_volume spotify)"
"$call" media_control '{"action":"play"}' >/dev/null 2>&1
check "the fake got Play" "Play" "$(tail -1 "$work/spotify.log")"
check "the stream is at its level after play" "48000" "$(raw_volume spotify)"

# Ducking: 15 % of the level while on (waited for past the fade's last step),
# exactly back after off; the call untouched.
ducked_raw=""
is_ducked() {
  local raw
  raw=$(raw_volume spotify)
  awk -v r="$raw" -v l="$level" 'BEGIN { exit !(((r / 65536) ^ 3) <= l * 0.151) }' && ducked_raw=$raw
}
"$call" --sequence media_state '{}' media_duck '{"on":true}' sleep 2000 media_duck '{"on":false}' \
  >"$work/out" 2>"$work/err" &
sequence=$!
wait_for "the player is ducked" 10 is_ducked
within "ducked to 0.15 of its level" 0.149 0.151 "$(awk -v r="$ducked_raw" -v l="$level" 'BEGIN { printf "%.4f", ((r / 65536) ^ 3) / l }')"
check "the call keeps its level while ducked" "60000" "$(raw_volume othercall)"
wait "$sequence"
check "the sequence succeeds" "0" "$?"
check "the sequence prints the track" "Zamba de mi esperanza" "$(head -1 "$work/out" | jq -r .ok.title)"
check "off restores the level exactly" "48000" "$(raw_volume spotify)"
check "the call keeps its level" "60000" "$(raw_volume othercall)"

# The level meter reads the stream once its first values arrived (the null
# sink delivers them late).
"$call" --sequence media_level '{"appId":"spotify"}' sleep 2000 media_level '{"appId":"spotify"}' >"$work/out" 2>"$work/err"
within "media_level after warm-up" 0.05 1 "$(sed -n 2p "$work/out" | jq -r .ok)"

# A player the tables do not name: only the streams of its own program.
kill "${pids[2]}"
"$fake" vendorapp "$work/vendor.log" title="Otra" status=Playing >"$work/fake2.out" 2>&1 &
pids+=($!)
wait_for "the second fake is on the bus" 20 grep -q ready "$work/fake2.out" || exit 1
stream "$(basename "$fake")"
wait_for "its stream plays" 20 has_input "$(basename "$fake")" || exit 1
pactl set-sink-input-volume "$(input_of "$(basename "$fake")")" 40000
own_ducked=""
is_own_ducked() {
  local raw
  raw=$(raw_volume "$(basename "$fake")")
  ((raw < 40000)) && own_ducked=$raw
}
"$call" --sequence media_duck '{"on":true}' sleep 2000 media_duck '{"on":false}' >"$work/out" 2>"$work/err" &
sequence=$!
wait_for "the unknown player's own stream is ducked" 10 is_own_ducked
check "the louder call is untouched" "60000" "$(raw_volume othercall)"
check "spotify's stream is untouched" "48000" "$(raw_volume spotify)"
wait "$sequence"
check "its stream is restored" "40000" "$(raw_volume "$(basename "$fake")")"

finish_checks
