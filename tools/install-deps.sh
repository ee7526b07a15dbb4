#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the program need,
# and only those that are missing. Works as root or through sudo.
#
# No package's service is started or enabled: nginx is only the end-to-end
# tests' origin server, which they run as their own process on a free
# loopback port, and on a desktop its package would otherwise start a server
# on port 80 for the whole machine (and fail to install when port 80 is
# taken). Squid (with wrk, the load generator) is only the benchmark's peer,
# which bench/proxy_peers.sh runs the same way; its service would otherwise
# open port 3128. While apt-get runs, a policy-rc.d that denies every start is in
# place (unless the machine has one of its own); afterwards, where systemd
# runs, the services of the packages installed here are disabled.
#
#   bash tools/install-deps.sh                       # what is missing
#   bash tools/install-deps.sh --reinstall nginx     # these again, same guards
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  clang libclang-rt-14-dev
  curl nginx
  qt6-base-dev fonts-dejavu-core
  squid wrk
)
# Packages whose service the tests never want running.
services=(nginx squid)
# Extra package groups are listed in tools/packages-*.txt (one name a line).
here=$(cd "$(dirname "$0")" && pwd)
for list in "$here"/packages-*.txt; do
  [ -f "$list" ] || continue
  while read -r name; do
    [ -n "$name" ] && [ "${name#\#}" = "$name" ] && packages+=("$name")
  done <"$list"
done

install_args=()
missing=()
if [ "${1:-}" = "--reinstall" ]; then
  shift
  install_args=(--reinstall)
  missing=("$@")
else
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
fi
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

policy=/usr/sbin/policy-rc.d
own_policy=0
remove_policy() {
  if [ "$own_policy" = 1 ]; then
    "${sudo_cmd[@]}" rm -f "$policy"
    own_policy=0
  fi
}
trap remove_policy EXIT
if [ ! -e "$policy" ]; then
  # 101: "action forbidden", which invoke-rc.d and deb-systemd-invoke obey.
  printf '#!/bin/sh\n# Written by tools/install-deps.sh while it installs; removed after.\nexit 101\n' |
    "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  own_policy=1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${install_args[@]}" "${missing[@]}"
remove_policy

if [ -d /run/systemd/system ]; then
  for service in "${services[@]}"; do
    for p in "${missing[@]}"; do
      if [ "$p" = "$service" ]; then
        "${sudo_cmd[@]}" systemctl disable --now "$service.service" || true
      fi
    done
  done
fi
