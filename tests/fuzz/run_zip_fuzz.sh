#!/usr/bin/env bash
# Builds the zip reader's fuzz target with clang in its own folder, makes a seed corpus
# of small archives in every method, and fuzzes for a bounded time. Any crash, leak or
# sanitizer report fails the run.
# Usage: run_zip_fuzz.sh <source root> <build folder> [seconds]
set -euo pipefail
root=$1
build=$2
seconds=${3:-30}
src="$root/tests/fuzz"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j 2

corpus="$build/corpus"
work="$build/seed-work"
rm -rf "$work"
mkdir -p "$corpus" "$work/files"
printf 'hello hello hello hello zip\n' >"$work/files/a.txt"
head -c 3000 /dev/zero >"$work/files/zeros.bin"
mkdir -p "$work/files/dir"
printf 'nested\n' >"$work/files/dir/n.txt"
if command -v zip >/dev/null 2>&1; then
  (cd "$work/files" && zip -q -r "$corpus/seed-deflate.zip" . && zip -q -0 -r "$corpus/seed-store.zip" .)
  (cd "$work/files" && zip -q -Z bzip2 -r "$corpus/seed-bzip2.zip" .) || true
fi
if command -v 7z >/dev/null 2>&1; then
  for m in Deflate64 LZMA BZip2 Copy; do
    (cd "$work/files" && 7z a -tzip -mm=$m "$corpus/seed-7z-$m.zip" . >/dev/null 2>&1) || true
  done
fi
rm -rf "$work"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
./zip_reader_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
  -print_final_stats=1 "$corpus" 2>&1 | tail -n 60
exit "${PIPESTATUS[0]}"
