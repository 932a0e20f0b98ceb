#!/usr/bin/env bash
# Installs everything, builds the application and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${VESKO_RUN_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKO_BUILD_TESTS=OFF -DVESKO_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"
exec "$BUILD_DIR/src/app/vesko" "$@"
