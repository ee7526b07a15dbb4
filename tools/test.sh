#!/usr/bin/env bash
# Builds everything and runs every test: a release build with warnings as
# errors, then AddressSanitizer with UndefinedBehaviorSanitizer, then
# ThreadSanitizer over every test, and a
# clang build that checks the lock annotations and runs every fuzzer a while.
# Build trees go under build/.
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
run_config tsan "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_SANITIZE=thread -DVT_BUILD_BENCH=OFF

# clang: the lock annotations are checked, and every fuzzer runs a while.
echo "=== clang: configure and build"
cmake -S . -B build/clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVT_BUILD_BENCH=OFF >/dev/null
cmake --build build/clang -j "$jobs"
fuzz_seconds=${VT_FUZZ_SECONDS:-20}
while IFS= read -r fuzzer; do
  echo "=== fuzz: $(basename "$fuzzer") for ${fuzz_seconds}s"
  corpus=$(mktemp -d)
  if ! "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 "$corpus" >"build/clang/$(basename "$fuzzer").log" 2>&1; then
    tail -40 "build/clang/$(basename "$fuzzer").log"
    echo "fuzzer $(basename "$fuzzer") failed"
    status=1
  fi
  rm -rf "$corpus"
done < <(find build/clang -type f -name '*_fuzzer' -perm -u+x | sort)

exit $status
