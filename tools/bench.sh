#!/usr/bin/env bash
# Builds the benchmarks in Release (in build/release, the tree tools/test.sh
# uses) and runs every one of them, one after the other so that they do not
# disturb each other. The results go to the screen and to a file:
#
#   bash tools/bench.sh [results-file] [benchmark options...]
#
# (default build/release/bench-results.txt; options such as
# --benchmark_filter=Lock are passed to every benchmark). Needs Google
# Benchmark and SQLite 3 (tools/install-deps.sh installs both).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${VT_JOBS:-$(nproc)}
out=${1:-build/release/bench-results.txt}
[ $# -gt 0 ] && shift

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs"
mapfile -t benches < <(find build/release/bench -maxdepth 1 -type f -name '*_bench' -perm -u+x 2>/dev/null | sort)
if [ ${#benches[@]} -eq 0 ]; then
  echo "No benchmarks were built (Google Benchmark or SQLite 3 missing?)" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
: >"$out"
status=0
for bench in "${benches[@]}"; do
  echo "=== $(basename "$bench")" | tee -a "$out"
  if ! "$bench" "$@" 2>&1 | tee -a "$out"; then
    echo "benchmark $(basename "$bench") failed" | tee -a "$out"
    status=1
  fi
done
echo "Results in $out"
exit $status
