#!/usr/bin/env bash
# Installs what building and running need, builds the application, installs it for the
# current user (~/.local/lib/vesko/<version>, started by ~/.local/bin/vesko) and starts the
# installed copy, which updates itself from then on. scripts/uninstall.sh removes it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
BUILD_DIR=${VESKO_RUN_BUILD_DIR:-build/release}
PREFIX=${VESKO_INSTALL_PREFIX:-$HOME/.local}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKO_BUILD_TESTS=OFF -DVESKO_BUILD_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX="$PREFIX"
cmake --build "$BUILD_DIR" -j "$(nproc)"
cmake --install "$BUILD_DIR"
exec "$PREFIX/bin/vesko" "$@"
