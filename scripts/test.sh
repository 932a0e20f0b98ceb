#!/usr/bin/env bash
# Installs everything, builds with AddressSanitizer and UndefinedBehaviorSanitizer (warnings
# are errors), and runs every test (C++ unit and integration tests, page tests) through
# CTest. Arguments go to ctest: `bash scripts/test.sh -L unit` runs only the unit tests
# (labels: unit, integration, gui, ui, network, lint, reliability; fuzz and windows for their
# own runs). GUI tests take their X displays from VESKO_TEST_DISPLAYS (default 200-399).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test

BUILD_DIR=${VESKO_TEST_BUILD_DIR:-build/test}
JOBS=${VESKO_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESKO_SANITIZE=ON \
  -DVESKO_BUILD_BENCH=ON -DVESKO_WERROR=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600 "$@"

# The Windows build: the core and the Win32 layer cross-compiled with mingw-w64, their
# tests run under wine64 (a private wine prefix in the build folder). VESKO_SKIP_WINDOWS=1
# leaves it out.
if [ "${VESKO_SKIP_WINDOWS:-0}" != "1" ]; then
  WIN_BUILD_DIR=${VESKO_WINDOWS_BUILD_DIR:-build/windows}
  cmake --preset windows -B "$WIN_BUILD_DIR" >/dev/null
  cmake --build "$WIN_BUILD_DIR" -j "$JOBS"
  WINEDEBUG=-all ctest --test-dir "$WIN_BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600
fi
