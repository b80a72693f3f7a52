#!/usr/bin/env bash
# Builds the console and the server simulator, starts the simulator on
# loopback and the console against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
echo "demo: the simulator and the console are not built yet; built so far:"
ls build/bin build/lib 2>/dev/null || true
