#!/usr/bin/env bash
# Runs bench/media_bench on daemons of its own: a session bus, PulseAudio
# with a null sink, a scripted MPRIS player "spotify" with a file cover, and
# 20 pacat streams (one claims spotify).
#   bench/media_bench.sh build/dev
set -euo pipefail
build=${1:-build/dev}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/run"
export HOME=$work XDG_RUNTIME_DIR=$work/run PULSE_SERVER=unix:$work/run/pulse/native
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" &
pids+=($!)
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no --log-target=file:"$work/pulse.log" \
  -L module-native-protocol-unix -L "module-null-sink sink_name=out" &
pids+=($!)
until pactl info >/dev/null 2>&1 && [[ -S $work/bus ]]; do sleep 0.05; done
convert -size 600x600 "plasma:" "$work/cover.png"
"$build/tests/fakes/mpris/fake-mpris" spotify "$work/log" title="Tema" artist="Banda" album="Disco" \
  length=200000000 art="file://$work/cover.png" >"$work/fake.out" &
pids+=($!)
until grep -q ready "$work/fake.out"; do sleep 0.05; done
for i in $(seq 1 20); do
  binary=other$i
  ((i == 1)) && binary=spotify
  sox -q -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 600 sine $((200 + i * 20)) vol 0.3 2>/dev/null |
    PULSE_PROP="application.process.binary=$binary" pacat --raw --rate=44100 --channels=2 --format=s16le &
  pids+=($!)
done
until (($(pactl list sink-inputs short | wc -l) >= 20)); do sleep 0.05; done
sleep 1  # the meters' first values
"$build/bench/media_bench"
