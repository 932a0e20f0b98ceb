#!/usr/bin/env bash
# Builds the page bridge's fuzz target with clang in its own folder, makes a seed corpus
# of well-formed calls to every kind of command, and fuzzes for a bounded time. Any fault
# the target finds (a call answered twice or not at all), crash, leak or sanitizer report
# fails the run.
# Usage: run_bridge_fuzz.sh <source root> <build folder> [seconds]
set -euo pipefail
root=$1
build=$2
seconds=${3:-20}
src="$root/tests/fuzz"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target bridge_fuzz -j 2

# A seed is the message text followed by the choices the target reads from the end of
# its input: the address, top frame, key, window, dispatcher, subscriptions allowed and
# "take the text as it is" (the app's page, top frame, the right key, the dashboard, a
# dispatcher set, allowed, as it is).
corpus="$build/bridge-corpus"
mkdir -p "$corpus"
key=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
n=0
for call in \
  '"args":{"a":[1,"x",null]},"cmd":"echo"' \
  '"args":{"flag":true,"limit":3,"q":"x"},"cmd":"typed"' \
  '"args":{"event":"values-status"},"cmd":"shell:listen"' \
  '"args":{"event":"values-status"},"cmd":"shell:unlisten"' \
  '"args":{},"cmd":"task"' \
  '"args":{"boom":1},"cmd":"task"' \
  '"args":{},"cmd":"work"' \
  '"args":{},"cmd":"get_app_info"' \
  '"args":{},"cmd":"throws"' \
  '"args":{},"cmd":"pending"'; do
  n=$((n + 1))
  printf '{%s,"id":%d,"key":"%s"}\x00\x01\x02\x00\x01\x01\x00' "$call" "$n" "$key" >"$corpus/seed-$n"
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
./bridge_fuzz -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=20 \
  -print_final_stats=1 "$corpus" 2>&1 | tail -n 40
exit "${PIPESTATUS[0]}"
