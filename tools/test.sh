#!/usr/bin/env bash
# Builds everything and runs every test: a release build with warnings as
# errors and an AddressSanitizer with UndefinedBehaviorSanitizer build, whose
# tests run at the same time (two copies of every test side by side, so a
# test that shares a path, a port or a registry with another copy of itself
# fails here), then ThreadSanitizer over every test, and a clang build that
# checks the lock annotations and runs every fuzzer a while
# (VT_FUZZ_SECONDS each, 20 by default; logs in build/clang/<fuzzer>.log).
# Build trees go under build/. Installs what is missing first (root or sudo).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh

jobs=${VT_JOBS:-$(nproc)}  # parallel compiles and tests
status=0

build_config() {  # name, cmake args...
  local name=$1; shift
  local dir="build/$name"
  echo "=== $name: configure and build"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Runs the tests of build/<name> with `test_jobs` at a time, the summary and
# the output of failures into build/<name>/ctest.log; fails when one fails.
test_config() {  # name, test_jobs
  local dir="build/$1"
  ctest --test-dir "$dir" -j "$2" --output-on-failure >"$dir/ctest.log" 2>&1
}

# The tests of several build trees at once, sharing the machine's cores.
test_configs_together() {  # name...
  local names=("$@") pids=() each=$(( (jobs + $# - 1) / $# ))
  if [ $# -gt 1 ]; then echo "=== tests of ${names[*]} at the same time"; else echo "=== $1: tests"; fi
  for name in "${names[@]}"; do
    test_config "$name" "$each" &
    pids+=($!)
  done
  for i in "${!names[@]}"; do
    if wait "${pids[$i]}"; then
      grep -E "tests passed|Total Test time" "build/${names[$i]}/ctest.log" | sed "s/^/${names[$i]}: /" || true
    else
      echo "=== ${names[$i]}: tests failed"
      cat "build/${names[$i]}/ctest.log"
      status=1
    fi
  done
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build_config release -DCMAKE_BUILD_TYPE=Release
build_config asan-ubsan -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=address,undefined -DVT_BUILD_BENCH=OFF
test_configs_together release asan-ubsan
build_config tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_SANITIZE=thread -DVT_BUILD_BENCH=OFF
test_configs_together tsan

# clang: the lock annotations are checked, and every fuzzer runs a while.
build_config clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_BENCH=OFF
fuzz_seconds=${VT_FUZZ_SECONDS:-20}
while IFS= read -r fuzzer; do
  echo "=== fuzz: $(basename "$fuzzer") for ${fuzz_seconds}s"
  corpus=$(mktemp -d)
  log="build/clang/$(basename "$fuzzer").log"
  if "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 "$corpus" >"$log" 2>&1; then
    grep -E "^#[0-9]+" "$log" | tail -1 || true  # the runs and the coverage reached
  else
    tail -40 "$log"
    echo "fuzzer $(basename "$fuzzer") failed"
    status=1
  fi
  rm -rf "$corpus"
done < <(find build/clang -type f -name '*_fuzzer' -perm -u+x | sort)

exit $status
