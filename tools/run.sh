#!/usr/bin/env bash
# Installs what is missing (tools/install-deps.sh, through sudo when not
# root), builds the Release program, puts the help page and lumbra into the
# program folder (Path: the program folder of the App Paths key in HKLM.reg,
# or the folder that key is first given: <Path>/Help/VornTallick.html and a
# link <Path>/lumbra) and runs vorntallick in the foreground as the calling
# user, with the defaults: the proxy listens on 127.0.0.1:2400, and lumbra
# sets the browsers up at start and back at exit. Ctrl-C stops it (exit
# status 0).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${VT_JOBS:-4}" --target vorntallick lumbra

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
mkdir -p -m 700 "$folder"
mkdir -p "$folder/Help"
install -m 0644 app/help/VornTallick.html "$folder/Help/VornTallick.html"
# The program starts the setup tool from its program folder.
ln -sfn "$top/build/release/setuptool/lumbra" "$folder/lumbra"

exec build/release/app/vorntallick "$@"
