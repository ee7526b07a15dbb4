#!/usr/bin/env bash
# Installs what is missing (tools/install-deps.sh, through sudo when not
# root), builds the Release program and runs vorntallick in the foreground
# as the calling user, with the defaults: the proxy listens on
# 127.0.0.1:2400, and lumbra (linked into the program folder) sets the
# browsers up at start and back at exit. Ctrl-C stops it (exit status 0).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${VT_JOBS:-4}" --target vorntallick lumbra
# The program starts the setup tool from its program folder (the default
# App Paths "Path"): link the one just built there.
folder=${XDG_DATA_HOME:-$HOME/.local/share}/vorn-tallick
mkdir -p -m 700 "$folder"
ln -sfn "$top/build/release/setuptool/lumbra" "$folder/lumbra"
exec build/release/app/vorntallick "$@"
