#!/usr/bin/env bash
# Builds Kestrel with its game data and starts it on the default track.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
# The default track unless the player names another (a later "--track" wins).
exec ./build/kestrel --track rabbithill "$@"
