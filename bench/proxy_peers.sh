#!/usr/bin/env bash
# Vorn Tallick beside Squid and nginx, under wrk:
#
#   bash bench/proxy_peers.sh [--seconds N] [--program PATH] [--out FILE]
#   bash bench/proxy_peers.sh --quick --program PATH     # the CI pass
#
# One run starts, each as its own process in one mktemp folder (never a
# system service): an nginx origin, Squid (its own configuration, cache and
# logs, one worker), vorntallick (its own registry, program folder and
# instance folder, as tests/e2e does) and a one-worker nginx that serves the
# same files directly. wrk sends absolute-form GETs with "Proxy-Connection:
# Keep-Alive" (bench/proxy_peers.lua) to each, for hits of 1, 5 and 50 KiB
# (caches warmed first; the origin's access log must not grow during a hit
# run) and for all-miss (a URL of its own per request, 1 KiB), at 8 and 64
# connections, and prints req/s and the 99th percentile latency as a
# Markdown table (also into FILE with --out).
#
# A case fails when a server does not start, a reply through a proxy differs
# from the file, wrk cannot run or completes nothing, a reply is not 2xx or
# 3xx, or a hit run reaches the origin; the script then ends with status 1.
# --quick runs each case for one second and checks only that: its figures
# mean nothing. Without --program it builds build/release first.
#
# BENCH_PROFILE=DIR records each of vorntallick's measured runs with perf
# into DIR/<case>.data (`perf report -i` shows where the time goes); the
# perf options are BENCH_PERF_ARGS ("-g" by default; "--call-graph dwarf"
# gives whole stacks from a build without frame pointers). BENCH_KEEP=1
# keeps the run's folder (configurations, logs, wrk's output).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
lua_script=$top/bench/proxy_peers.lua

seconds=10
quick=0
program=
out_file=
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; seconds=1 ;;
    --seconds) seconds=$2; shift ;;
    --program) program=$2; shift ;;
    --out) out_file=$2; shift ;;
    *) echo "usage: $0 [--quick] [--seconds N] [--program PATH] [--out FILE]" >&2; exit 2 ;;
  esac
  shift
done

for tool in nginx squid wrk curl; do
  if ! command -v "$tool" >/dev/null; then
    echo "proxy_peers: $tool is missing (bash tools/install-deps.sh installs it)" >&2
    exit 1
  fi
done

if [ -z "$program" ]; then
  cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
  cmake --build "$top/build/release" -j "${VT_JOBS:-$(nproc)}" --target vorntallick || exit 1
  program=$top/build/release/app/vorntallick
fi
program=$(realpath "$program")

root=$(mktemp -d "${TMPDIR:-/tmp}/vt-bench.XXXXXX")
squid_name=vtbench$$
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -f /dev/shm/"$squid_name"-*
  if [ "${BENCH_KEEP:-0}" = 1 ]; then echo "kept $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT

failures=0
fail_case() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
show_logs() {
  local log
  for log in "$root"/*/stderr "$root"/squid/cache.log "$root/proxy.err" "$root/wrk.log"; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
}
die() {
  echo "proxy_peers: $*" >&2
  show_logs
  exit 1
}

# Below the ephemeral range, in a slice of its own for each program (build
# trees run their tests at the same time).
port_slice=$(( $(printf '%s' "$program" | cksum | cut -d' ' -f1) % 8 ))
# shellcheck source=tests/e2e/free_ports.sh
. "$top/tests/e2e/free_ports.sh"
ports=$(free_ports 5) || die "no free ports"
read -r origin_port direct_port squid_port proxy_port aol_port <<<"$ports"

# ---- the files: dated two days back, so that Squid's heuristic finds them
# fresh (20 % of their age) for the whole run, as the proxy does.
mkdir -p "$root/www"
sizes=(1 5 50)
for kib in "${sizes[@]}"; do
  head -c $((kib * 1024 * 3 / 4 + 100)) /dev/urandom | base64 -w 76 | head -c $((kib * 1024)) \
    >"$root/www/file$kib.html"
done
touch -d '2 days ago' "$root/www"/*.html

# ---- nginx: the origin (two workers, so that it never limits the misses)
# and the one-worker server of the files themselves.
user_line=
[ "$(id -u)" -eq 0 ] && user_line="user root;"
start_nginx() {  # name, port, workers
  local dir=$root/$1
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<EOF
daemon off;
$user_line
worker_processes $3;
error_log stderr warn;
pid $dir/nginx.pid;
events { worker_connections 1024; }
http {
  access_log $dir/access.log;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  types { text/html html; }
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  server {
    listen 127.0.0.1:$2;
    root $root/www;
  }
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" -e stderr 2>"$dir/stderr" &
  pids+=($!)
  wait_port "$2" 10 || die "nginx ($1) did not start"
}
start_nginx origin "$origin_port" 2
start_nginx direct "$direct_port" 1
origin_requests() { if [ -f "$root/origin/access.log" ]; then wc -l <"$root/origin/access.log"; else echo 0; fi; }

# ---- Squid: one worker in the foreground, memory and disk cache of its
# own. Squid refuses to run as root; under root it becomes "proxy" (the
# package's user) or "nobody", which then owns its folder.
squid_dir=$root/squid
mkdir -p "$squid_dir"
squid_user_line=
if [ "$(id -u)" -eq 0 ]; then
  squid_user=proxy
  id "$squid_user" >/dev/null 2>&1 || squid_user=nobody
  squid_user_line="cache_effective_user $squid_user"
  chmod 711 "$root"
fi
cat >"$squid_dir/squid.conf" <<EOF
http_port 127.0.0.1:$squid_port
workers 1
$squid_user_line
pid_filename $squid_dir/squid.pid
cache_log $squid_dir/cache.log
access_log stdio:$squid_dir/access.log
cache_store_log none
coredump_dir $squid_dir
cache_dir ufs $squid_dir/cache 256 16 256
cache_mem 256 MB
maximum_object_size_in_memory 1 MB
pinger_enable off
icp_port 0
htcp_port 0
netdb_filename none
logfile_rotate 0
shutdown_lifetime 1 seconds
acl bench src 127.0.0.1/32
http_access allow bench
http_access deny all
EOF
[ -n "$squid_user_line" ] && chown -R "$squid_user" "$squid_dir"
squid -f "$squid_dir/squid.conf" -N -n "$squid_name" -z >"$squid_dir/stderr" 2>&1 ||
  die "squid -z failed"
rm -f /dev/shm/"$squid_name"-*  # left by -z
squid -f "$squid_dir/squid.conf" -N -n "$squid_name" >>"$squid_dir/stderr" 2>&1 &
pids+=($!)
wait_port "$squid_port" 20 || die "squid did not start"

# ---- Vorn Tallick, headless, with the defaults but its ports.
export HOME=$root/home VT_REGISTRY_DIR=$root/registry XDG_CONFIG_HOME=$root/config \
  XDG_DATA_HOME=$root/data XDG_RUNTIME_DIR=$root/run
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY
mkdir -p "$HOME" "$VT_REGISTRY_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$root/cwd"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$VT_REGISTRY_DIR/HKCU.reg" <<EOF
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Brimwater\\Vorn Tallick\\Preferences]
"Prefs Version"=dword:00000005
"Listener Address"="127.0.0.1:$proxy_port"
"AOL Proxy Address"="proxy.aolclient.invalid:$aol_port"

EOF
(cd "$root/cwd" && exec "$program") 2>"$root/proxy.err" &
proxy_pid=$!
pids+=("$proxy_pid")
for _ in $(seq 1 300); do
  grep -q 'listening on' "$root/proxy.err" && break
  kill -0 "$proxy_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'listening on' "$root/proxy.err" || die "vorntallick did not start"

# ---- the runs
declare -A port=([nginx]=$direct_port [squid]=$squid_port [vt]=$proxy_port)
declare -A rate p99
url() { echo "http://127.0.0.1:$origin_port/$1"; }

# One wrk run: server, file, connections, seconds, unique (0/1); sets
# run_rate (req/s) and run_p99 (ms); answers 1 when the run failed.
run_wrk() {
  local server=$1 file=$2 conns=$3 secs=$4 unique=$5 threads=4 output line
  [ "$conns" -lt "$threads" ] && threads=$conns
  local perf_pid=
  if [ -n "${BENCH_PROFILE:-}" ] && [ "$server" = vt ] && [ "$secs" = "$seconds" ]; then
    mkdir -p "$BENCH_PROFILE"
    # shellcheck disable=SC2086
    perf record -q ${BENCH_PERF_ARGS:--g} -o "$BENCH_PROFILE/${file%.html}-$conns-u$unique.data" -p "$proxy_pid" \
      -- sleep "$secs" >/dev/null 2>&1 &
    perf_pid=$!
  fi
  output=$(BENCH_URL=$(url "$file") BENCH_UNIQUE=$unique BENCH_TAG=$RANDOM$RANDOM \
    wrk -t "$threads" -c "$conns" -d "${secs}s" --timeout 10s -s "$lua_script" \
    "http://127.0.0.1:${port[$server]}/" 2>&1)
  local status=$?
  [ -n "$perf_pid" ] && wait "$perf_pid"
  echo "$output" >>"$root/wrk.log"
  line=$(grep '^RESULT' <<<"$output")
  if [ $status -ne 0 ] || [ -z "$line" ]; then
    fail_case "$server $file x$conns: wrk failed: $(tail -n 3 <<<"$output")"
    return 1
  fi
  local requests duration p99_us connect read write bad timeout
  read -r requests duration p99_us connect read write bad timeout < <(
    sed -E 's/[a-z_0-9]+=//g; s/^RESULT //' <<<"$line")
  run_rate=$(( requests * 1000000 / (duration > 0 ? duration : 1) ))
  run_p99=$(awk -v us="$p99_us" 'BEGIN { printf "%.1f", us / 1000 }')
  local errors=$((connect + read + write + timeout))
  [ "$errors" -gt 0 ] && echo "note: $server $file x$conns: socket errors connect $connect read $read write $write timeout $timeout" >&2
  if [ "$requests" -eq 0 ]; then
    fail_case "$server $file x$conns: no request completed"
    return 1
  fi
  if [ "$bad" -gt 0 ]; then
    fail_case "$server $file x$conns: $bad replies were not 2xx or 3xx"
    return 1
  fi
  return 0
}

# Warms each cache for one file: two fetches that must equal the file, then
# a short run.
warm() {  # server, file
  local server=$1 file=$2
  for _ in 1 2; do
    curl -s -m 30 -x "127.0.0.1:${port[$server]}" -H 'Proxy-Connection: Keep-Alive' \
      "$(url "$file")" -o "$root/got"
    cmp -s "$root/got" "$root/www/$file" || fail_case "$server: the reply for $file differs from the file"
  done
  run_wrk "$server" "$file" 8 1 0 || true
}

echo "proxy_peers: origin $origin_port, nginx $direct_port, squid $squid_port, vorntallick $proxy_port" >&2
connections=(8 64)
for kib in "${sizes[@]}"; do
  file=file$kib.html
  warm squid "$file"
  warm vt "$file"
  for conns in "${connections[@]}"; do
    for server in nginx squid vt; do
      before=$(origin_requests)
      if run_wrk "$server" "$file" "$conns" "$seconds" 0; then
        rate[$server,hit$kib,$conns]=$run_rate
        p99[$server,hit$kib,$conns]=$run_p99
      fi
      after=$(origin_requests)
      if [ "$server" != nginx ] && [ "$after" -ne "$before" ]; then
        fail_case "$server $file x$conns: the hit run reached the origin $((after - before)) times"
      fi
    done
  done
done
for conns in "${connections[@]}"; do
  for server in squid vt; do
    before=$(origin_requests)
    if run_wrk "$server" file1.html "$conns" "$seconds" 1; then
      rate[$server,miss,$conns]=$run_rate
      p99[$server,miss,$conns]=$run_p99
    fi
    echo "note: $server miss x$conns: $(($(origin_requests) - before)) origin requests" >&2
  done
done

kill -TERM "$proxy_pid"
for _ in $(seq 1 300); do kill -0 "$proxy_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$proxy_pid" 2>/dev/null; then
  fail_case "vorntallick did not end within 30 s of SIGTERM"
else
  wait "$proxy_pid"
  proxy_status=$?
  [ "$proxy_status" -eq 0 ] || fail_case "vorntallick ended with status $proxy_status"
fi

# ---- the table
cell() { if [ -n "${rate[$1]:-}" ]; then echo "${rate[$1]} | ${p99[$1]}"; else echo "- | -"; fi; }
ratio() {  # numerator key, denominator key
  if [ -n "${rate[$1]:-}" ] && [ -n "${rate[$2]:-}" ] && [ "${rate[$2]}" -gt 0 ]; then
    awk -v a="${rate[$1]}" -v b="${rate[$2]}" 'BEGIN { printf "%.2f", a / b }'
  else
    echo "-"
  fi
}
{
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), load $(cut -d' ' -f1-3 /proc/loadavg), $seconds s a case"
  echo
  echo "| case | conns | nginx req/s | p99 ms | Squid req/s | p99 ms | Vorn Tallick req/s | p99 ms | VT/Squid | VT/nginx |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for kib in "${sizes[@]}"; do
    for conns in "${connections[@]}"; do
      k=hit$kib,$conns
      echo "| hit $kib KiB | $conns | $(cell "nginx,$k") | $(cell "squid,$k") | $(cell "vt,$k") | $(ratio "vt,$k" "squid,$k") | $(ratio "vt,$k" "nginx,$k") |"
    done
  done
  for conns in "${connections[@]}"; do
    k=miss,$conns
    echo "| all-miss 1 KiB | $conns | - | - | $(cell "squid,$k") | $(cell "vt,$k") | $(ratio "vt,$k" "squid,$k") | - |"
  done
} >"$root/table.md"
cat "$root/table.md"
[ -n "$out_file" ] && cp "$root/table.md" "$out_file"

if [ "$failures" -gt 0 ]; then
  echo "proxy_peers: $failures failed case(s)" >&2
  show_logs
  exit 1
fi
[ "$quick" = 1 ] && echo "proxy_peers: every case ran" >&2
exit 0
