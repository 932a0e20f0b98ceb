#!/usr/bin/env bash
# Builds the benchmark programs (release) and runs them all, then prints one table of
# their ratio lines (each ratio is against a floor measured in the same run).
#
#   bash bench/run.sh            VESKO_JOBS=N sets the build's parallelism (default 4)
#   VESKO_BENCH_BUILD_DIR=dir    the build folder (default build/bench)
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VESKO_BENCH_BUILD_DIR:-build/bench}
JOBS=${VESKO_JOBS:-4}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
# The build's own output is kept and shown only when it fails.
echo "building the benchmark programs in $BUILD_DIR ..." >&2
if ! cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKO_BUILD_BENCH=ON >"$OUT/build.log" 2>&1 ||
   ! cmake --build "$BUILD_DIR" -j "$JOBS" --target values_bench trade_bench images_bench zip_extract_bench bridge_bench \
     session_bench windows_bench paint_bench >>"$OUT/build.log" 2>&1; then
  echo "bench/run.sh: the build failed:" >&2
  tail -40 "$OUT/build.log" >&2
  exit 1
fi
B="$BUILD_DIR/bench"
run() {  # name, command...
  local name=$1
  shift
  echo "running $name ..." >&2
  "$@" >"$OUT/$name.log" 2>&1 || echo "$name failed (exit $?), see its output below" >>"$OUT/failures"
}
run values "$B/values_bench" --ratios-only
run trade "$B/trade_bench"
run images "$B/images_bench"
run zip "$B/zip_extract_bench"
if [ -n "${DISPLAY:-}" ]; then
  run bridge "$B/bridge_bench"
elif command -v xvfb-run >/dev/null; then
  run bridge xvfb-run -a "$B/bridge_bench"
else
  echo "bridge: skipped (no display and no xvfb-run)" >>"$OUT/failures"
fi
# The overlay's engine-line-to-frame delay, on a display of its own as well.
if [ -n "${DISPLAY:-}" ]; then
  run paint "$B/paint_bench"
elif command -v xvfb-run >/dev/null; then
  run paint xvfb-run -a "$B/paint_bench"
else
  echo "paint: skipped (no display and no xvfb-run)" >>"$OUT/failures"
fi
# The game items page in headless Chromium (no build needed).
if [ -x /usr/bin/chromium ]; then
  run pages node bench/pages/gameitems_bench.mjs
else
  echo "pages: skipped (no /usr/bin/chromium)" >>"$OUT/failures"
fi
# The session runs the real application under an Xvfb of its own.
if [ -x /usr/bin/Xvfb ]; then
  run session "$B/session_bench"
else
  echo "session: skipped (no Xvfb)" >>"$OUT/failures"
fi
# The windows, on an Xvfb of their own too.
if [ -x /usr/bin/Xvfb ]; then
  run windows "$B/windows_bench"
else
  echo "windows: skipped (no Xvfb)" >>"$OUT/failures"
fi

printf '%-8s %s\n' "program" "ratio line"
printf '%-8s %s\n' "-------" "----------"
for name in values trade images zip bridge paint pages session windows; do
  [ -f "$OUT/$name.log" ] || continue
  # Colour codes (some programs print them whatever they are told) are dropped first.
  sed 's/\x1b\[[0-9;]*m//g' "$OUT/$name.log" | grep -E '^ratio ' | sed "s/^/$(printf '%-8s ' "$name")/"
done
if [ -f "$OUT/failures" ]; then
  echo
  cat "$OUT/failures"
  for name in values trade images zip bridge paint pages session windows; do
    grep -q "^$name failed" "$OUT/failures" && { echo "--- $name"; tail -20 "$OUT/$name.log"; }
  done
fi
exit 0
