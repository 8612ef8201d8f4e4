#!/usr/bin/env bash
# Real recordings through velko-call against a PulseAudio daemon of this
# test's own: a 440 Hz sine source at 48 kHz (float, mono) as the default
# source, then the same sine remapped to 16-bit stereo, then only the null
# sink, whose monitor is no microphone.
set -uo pipefail
call=$1
for tool in pulseaudio pactl base64 od awk; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps installs the PulseAudio packages)"
    exit 77
  fi
done

work=$(mktemp -d)
daemon=""
cleanup() {
  if [[ -n "$daemon" ]]; then kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 700 "$work/run"
export HOME=$work XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export PULSE_SERVER=unix:$work/run/pulse/native
unset PULSE_SINK PULSE_SOURCE

# -n: no default script; root needs no --system for a private per-user daemon.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --realtime=no --high-priority=no --log-target=file:"$work/pulse.log" \
  -L module-native-protocol-unix \
  -L "module-null-sink sink_name=velko_silence" \
  -L "module-sine-source source_name=velko_tone rate=48000 frequency=440" &
daemon=$!
deadline=$((SECONDS + 30))
until pactl info >/dev/null 2>&1; do
  if ! kill -0 "$daemon" 2>/dev/null || ((SECONDS > deadline)); then
    echo "not ok - the PulseAudio daemon did not come up"; cat "$work/pulse.log"; exit 1
  fi
  sleep 0.05
done

failures=0
checks=0
check() {  # check <description> <expected> <actual>
  checks=$((checks + 1))
  if [[ "$2" == "$3" ]]; then echo "ok - $1"; else echo "not ok - $1"; echo "  expected: $2"; echo "  actual:   $3"; failures=$((failures + 1)); fi
}
within() {  # within <description> <low> <high> <value>
  checks=$((checks + 1))
  if awk -v lo="$2" -v hi="$3" -v v="$4" 'BEGIN { exit !(v != "" && v + 0 >= lo && v + 0 <= hi) }'; then
    echo "ok - $1 ($4)"
  else
    echo "not ok - $1: $4 is not within $2..$3"; failures=$((failures + 1))
  fi
}
line() { sed -n "$1p" "$work/out"; }
payload() { line "$1" | sed -e 's/^{"ok":"//' -e 's/"}$//'; }
# measure <file> <skip bytes> <rate>: "<samples> <rms> <zero crossings per second>"
measure() {
  od -An -v -t d2 -j "$2" "$1" | awk -v rate="$3" '
    { for (i = 1; i <= NF; i++) { v = $i / 32767; sum += v * v; if (n > 0 && (v < 0) != (prev < 0)) z++; prev = v; n++ } }
    END { if (n == 0) { print 0, 0, 0 } else { printf "%d %.4f %.1f\n", n, sqrt(sum / n), z * rate / n } }'
}
header_u32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
header_u16() { od -An -t u2 -j "$2" -N 2 "$1" | tr -d ' '; }

# The sine's amplitude is 0.5 (RMS 0.3536); 440 Hz crosses zero 880 times a second.
pactl set-default-source velko_tone
"$call" --sequence start_recording '{}' sleep 500 recording_level '{}' take_recording_chunk '{}' sleep 500 \
  stop_recording '{}' recording_level '{}' stop_recording '{}' take_recording_chunk '{}' >"$work/out" 2>"$work/err"
check "the sequence exits 1 for its one refused stop" "1" "$?"
check "start_recording answers null" '{"ok":null}' "$(line 1)"
within "recording_level is the sine's RMS while recording" 0.33 0.38 "$(line 2 | sed -e 's/^{"ok"://' -e 's/}$//')"

payload 3 | base64 -d >"$work/chunk.pcm"
read -r samples rms crossings <<<"$(measure "$work/chunk.pcm" 0 24000)"
within "the chunk holds audio" 1 100000000 "$samples"
within "the chunk's RMS is the sine's" 0.34 0.37 "$rms"
within "the chunk is at 24 kHz (440 Hz)" 860 900 "$crossings"

payload 4 | base64 -d >"$work/take.wav"
check "the WAV starts RIFF....WAVEfmt" "RIFF WAVEfmt " "$(head -c 4 "$work/take.wav") $(tail -c +9 "$work/take.wav" | head -c 8)"
check "the WAV is 16-bit mono PCM at 16 kHz" "1 1 16000 32000 2 16" \
  "$(header_u16 "$work/take.wav" 20) $(header_u16 "$work/take.wav" 22) $(header_u32 "$work/take.wav" 24) $(header_u32 "$work/take.wav" 28) $(header_u16 "$work/take.wav" 32) $(header_u16 "$work/take.wav" 34)"
check "the data size is the rest of the file" "$(($(stat -c %s "$work/take.wav") - 44))" "$(header_u32 "$work/take.wav" 40)"
read -r samples rms crossings <<<"$(measure "$work/take.wav" 44 16000)"
within "the WAV holds at least a quarter second" 4000 100000000 "$samples"
within "the WAV's RMS is the sine's" 0.34 0.37 "$rms"
within "the WAV is resampled to 16 kHz (440 Hz)" 860 900 "$crossings"
check "recording_level is 0 after stop" '{"ok":0.0}' "$(line 5)"
check "a second stop has no recording" '{"error":"No había grabación en curso"}' "$(line 6)"
check "no chunk without a recording" '{"ok":""}' "$(line 7)"
check "nothing on standard error" "" "$(cat "$work/err")"

# The same sine through a 16-bit stereo source: mixed down, then resampled.
# A source layered on the test sine source starts delivering only after a
# second or so, hence the longer hold.
pactl load-module module-remap-source source_name=velko_tone16 master=velko_tone format=s16le rate=48000 \
  channels=2 master_channel_map=mono,mono channel_map=front-left,front-right >/dev/null
pactl set-default-source velko_tone16
"$call" --sequence start_recording '{}' sleep 2500 stop_recording '{}' >"$work/out" 2>"$work/err"
check "the 16-bit stereo recording succeeds" "0" "$?"
payload 2 | base64 -d >"$work/take.wav"
check "its WAV is at 16 kHz" "1 16000" "$(header_u16 "$work/take.wav" 22) $(header_u32 "$work/take.wav" 24)"
read -r samples rms crossings <<<"$(measure "$work/take.wav" 44 16000)"
within "its RMS is the sine's" 0.34 0.37 "$rms"
within "its pitch is kept (440 Hz)" 860 900 "$crossings"

# Only the null sink left: the server's default source is its monitor, which
# records the speakers and is no microphone.
pactl unload-module module-remap-source
pactl unload-module module-sine-source
check "the default source is the sink's monitor" "velko_silence.monitor" "$(pactl get-default-source)"
"$call" --sequence start_recording '{}' >"$work/out" 2>"$work/err"
check "start_recording answers as for no microphone" '{"error":"sin-microfono"}' "$(line 1)"

echo "$((checks - failures)) passed, $failures failed"
exit $((failures > 0))
