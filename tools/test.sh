#!/usr/bin/env bash
# Builds everything and runs every test: a release build with warnings as
# errors, then AddressSanitizer with UndefinedBehaviorSanitizer, then
# ThreadSanitizer over the foundation tests (its concurrency core). Build trees go under build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh

jobs=$(nproc)
status=0

run_config() {  # name, ctest label filter ("" = all), cmake args...
  local name=$1 labels=$2; shift 2
  local dir="build/$name"
  echo "=== $name: configure and build"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $name: tests"
  local args=(--test-dir "$dir" -j "$jobs" --output-on-failure)
  [ -n "$labels" ] && args+=(-L "$labels")
  if ! ctest "${args[@]}"; then status=1; fi
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_config release "" -DCMAKE_BUILD_TYPE=Release
run_config asan-ubsan "" -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=address,undefined -DVT_BUILD_BENCH=OFF
run_config tsan "foundation" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_SANITIZE=thread -DVT_BUILD_BENCH=OFF

exit $status
