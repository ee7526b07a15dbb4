#!/usr/bin/env bash
# Installs what is missing (tools/install-deps.sh, through sudo when not
# root), builds the Release program and runs vorntallick in the foreground
# as the calling user, with the defaults: the proxy listens on
# 127.0.0.1:2400. Ctrl-C stops it (exit status 0).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${VT_JOBS:-4}" --target vorntallick
exec build/release/app/vorntallick "$@"
