#!/usr/bin/env bash
# The key round trip of the two desktop backends side by side: the Linux
# build's through XTest on a private Xvfb, the Windows build's through
# SendInput under Wine (on a private Xvfb of its own).
#   bench/key_round_trip.sh [build/dev] [build/windows] [trips]
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-build/dev}
windows=${2:-build/windows}
trips=${3:-2000}
cmake --build "$linux" --target key_round_trip_bench >/dev/null
cmake --build "$windows" --target key_round_trip_bench >/dev/null
tests/support/with-xvfb -- "$linux/bench/key_round_trip_bench" "$trips"
tests/platform/windows/run-under-wine "$windows/key_round_trip_bench.exe" "$trips" 2>/dev/null
