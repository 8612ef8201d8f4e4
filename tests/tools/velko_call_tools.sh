#!/usr/bin/env bash
# The downloadable tools through the harness, against the tools host fake on
# 127.0.0.1:47802 (the test build's tools host, whose digests are those of
# the files served here):
#   velko_call_tools.sh <velko-call> <tools_host_fake> <make_test_model> <fake ffmpeg> <onnxruntime library>
set -euo pipefail
call=$1 host=$2 make_model=$3 fake_ffmpeg=$4 engine=$5
root=$(mktemp -d)
cleanup() {
  [[ -n ${HOST_PID:-} ]] && kill "$HOST_PID" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

served=$root/served
mkdir -p "$served" "$root/nopath"
cp "$fake_ffmpeg" "$served/ffmpeg-8.1-lgpl-linux-x64.bin"
cp "$engine" "$served/onnxruntime-1.22.0-linux-x64.so"
"$make_model" neg_identity "$served/birefnet-lite-1024.onnx"

coproc HOST { exec "$host" --port 47802 --folder "$served"; }
read -r -t 10 -u "${HOST[0]}" ready || true
if [[ $ready != "listening on http://127.0.0.1:47802" ]]; then
  echo "the tools host fake did not start on 47802 (in use by another run?): $ready"
  exit 1
fi

use_home() {
  export HOME=$root/$1 XDG_CONFIG_HOME=$root/$1/.config XDG_DATA_HOME=$root/$1/.local/share
  mkdir -p "$HOME/Videos" "$HOME/Pictures"
}
progress_lines() { grep -c "^event tool-progress {\"label\":\"$1\"" "$2" || true; }

# ffmpeg from the tools host, with no ffmpeg on the search path.
use_home descarga
echo video >"$HOME/Videos/clip.mp4"
size=$(stat -c %s "$fake_ffmpeg")
check "tool_ready before the download" "false" "$(PATH=$root/nopath "$call" tool_ready '{"name":"ffmpeg"}')"
result=$(PATH=$root/nopath "$call" file_task '{"task":"frame","paths":["Videos/clip.mp4"],"options":{"segundo":1}}' \
  2>"$root/events")
check "frame answers its output" "[\"$HOME/Videos/clip (captura).jpg\"]" "$result"
check "written by the downloaded ffmpeg" "fake output" "$(cat "$HOME/Videos/clip (captura).jpg")"
check "the download reports its progress" "2" "$(progress_lines "audio y video" "$root/events")"
check "ending with the whole file" "event tool-progress {\"label\":\"audio y video\",\"done\":$size,\"total\":$size}" \
  "$(tail -n 1 "$root/events")"
check "tool_ready after the download" "true" "$(PATH=$root/nopath "$call" tool_ready '{"name":"ffmpeg"}')"
check "the tool is executable" "755" "$(stat -c %a "$XDG_DATA_HOME/com.tarvin.app/herramientas/ffmpeg-8.1-lgpl-linux-x64.bin")"

# Debian's ffmpeg on the search path serves without a download.
use_home sistema
/usr/bin/ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=duration=2:size=320x240:rate=10 \
  -f lavfi -i sine=duration=2 -shortest "$HOME/Videos/clip.mp4"
probe() { ffprobe -v error -show_entries "$2" -of default=noprint_wrappers=1:nokey=1 "$1" | tr '\n' ' '; }
check "tool_ready counts the system's ffmpeg" "true" "$("$call" tool_ready '{"name":"ffmpeg"}')"
check "frame" "[\"$HOME/Videos/clip (captura).jpg\"]" \
  "$("$call" file_task '{"task":"frame","paths":["Videos/clip.mp4"]}' 2>"$root/events")"
check "a JPEG of the video's size" "mjpeg 320 240 " "$(probe "$HOME/Videos/clip (captura).jpg" stream=codec_name,width,height)"
check "gif" "[\"$HOME/Videos/clip.gif\"]" \
  "$("$call" file_task '{"task":"gif","paths":["Videos/clip.mp4"],"options":{"segundos":1}}' 2>>"$root/events")"
check "a GIF 480 wide" "gif 480 " "$(probe "$HOME/Videos/clip.gif" stream=codec_name,width)"
check "extract_audio" "[\"$HOME/Videos/clip (audio).mp3\"]" \
  "$("$call" file_task '{"task":"extract_audio","paths":["Videos/clip.mp4"]}' 2>>"$root/events")"
check "an MP3" "mp3 " "$(probe "$HOME/Videos/clip (audio).mp3" stream=codec_name)"
check "nothing was downloaded" "0" "$(progress_lines "audio y video" "$root/events")"

# Background removal: ONNX Runtime and the model from the tools host.
use_home fondo
convert -size 64x48 'xc:rgb(200,10,10)' "$HOME/Pictures/foto.png"
result=$("$call" file_task '{"task":"remove_bg","paths":["Imágenes/foto.png"]}' 2>"$root/events")
check "remove_bg answers its output" "[\"$HOME/Pictures/foto (sin fondo).png\"]" "$result"
count=$(progress_lines "quitar fondos" "$root/events")
check "both downloads report their progress" "yes" "$( ((count >= 4)) && echo yes || echo "no ($count)")"
check "a PNG of the picture's size with alpha" "64 48 srgba" \
  "$(identify -format '%w %h %[channels]' "$HOME/Pictures/foto (sin fondo).png")"
check "the last output's mask is the alpha" "201 201" \
  "$(convert "$HOME/Pictures/foto (sin fondo).png" -alpha extract -format '%[fx:round(255*minima)] %[fx:round(255*maxima)]' info:)"
check "the colours stay" "200 10 10" \
  "$(convert "$HOME/Pictures/foto (sin fondo).png" -format '%[fx:round(255*p{0,0}.r)] %[fx:round(255*p{0,0}.g)] %[fx:round(255*p{0,0}.b)]' info:)"
check "both tools are ready" "true true" \
  "$("$call" tool_ready '{"name":"onnxruntime"}') $("$call" tool_ready '{"name":"fondo"}')"

finish_checks
