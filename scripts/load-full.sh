#!/usr/bin/env bash
# The full load run on the real application: 60,000 engine lines at 1,000 a second, then
# 30 s idle (the test command runs a shorter stream). Uses the test build (build/test, or
# $VESKO_TEST_BUILD_DIR) and prints the test's figures.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESKO_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESKO_SANITIZE=ON -DVESKO_BUILD_BENCH=ON \
  -DVESKO_WERROR=ON >/dev/null
cmake --build "$BUILD_DIR" -j "${VESKO_JOBS:-4}" --target reliability_app_load_test
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
VESKO_LOAD_LINES=${VESKO_LOAD_LINES:-60000} VESKO_LOAD_RATE=${VESKO_LOAD_RATE:-1000} \
  VESKO_LOAD_IDLE_S=${VESKO_LOAD_IDLE_S:-30} \
  "$BUILD_DIR/tests/reliability/reliability_app_load_test"
