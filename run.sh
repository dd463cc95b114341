#!/usr/bin/env bash
# Installs what is missing, makes a release build and starts the client with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESSAR_TESTS=OFF -DVESSAR_BENCH=OFF >/dev/null
cmake --build build
exec ./build/bin/ashgrove "$@"
