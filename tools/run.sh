#!/usr/bin/env bash
# Installs what is missing (tools/install-deps.sh, through sudo when not
# root), builds the Release program, installs the help page as
# <Path>/Help/VornTallick.html (Path: the program folder of the App Paths
# key in HKLM.reg, or the folder that key is first given) and runs
# vorntallick in the foreground as the calling user, with the defaults: the
# proxy listens on 127.0.0.1:2400. Ctrl-C stops it (exit status 0).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${VT_JOBS:-4}" --target vorntallick

# The program folder as the registry names it (a REGEDIT4 text hive).
registry=${VT_REGISTRY_DIR:-${XDG_CONFIG_HOME:-$HOME/.config}/vorn-tallick/registry}
folder=
if [ -f "$registry/HKLM.reg" ]; then
  folder=$(awk '
    /^\[/ { inside = ($0 == "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Vorn Tallick.exe]") }
    inside && /^"Path"="/ { value = substr($0, 9, length($0) - 9); gsub(/\\\\/, "\\", value); print value; exit }
  ' "$registry/HKLM.reg")
fi
folder=${folder:-${XDG_DATA_HOME:-$HOME/.local/share}/vorn-tallick}
mkdir -p "$folder/Help"
install -m 0644 app/help/VornTallick.html "$folder/Help/VornTallick.html"

exec build/release/app/vorntallick "$@"
