#!/usr/bin/env bash
# One end-to-end case: e2e.sh CASE VORNTALLICK VT_INSTANCE_SEND
#
# Every case runs in a folder of its own (mkdtemp under ${TMPDIR:-/tmp}):
# HOME, VT_REGISTRY_DIR and the XDG folders point into it, so no case meets
# another copy's instance or the user's own. The origin is an nginx in the
# foreground on a free port, with its configuration, logs and temporary
# files in that folder; the client is curl. What is checked is what a user
# sees: the reply bytes, the origin's access log, standard error, the exit
# status and the files in the program folder.
set -uo pipefail

case_name=$1
program=$(realpath "$2")
sender=$(realpath "$3")

root=$(mktemp -d "${TMPDIR:-/tmp}/vt-e2e.XXXXXX")
export HOME=$root/home
export VT_REGISTRY_DIR=$root/registry
export XDG_CONFIG_HOME=$root/config
export XDG_DATA_HOME=$root/data
export XDG_RUNTIME_DIR=$root/run
unset DISPLAY WAYLAND_DISPLAY http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY
export QT_QPA_PLATFORM=${E2E_QT_QPA_PLATFORM:-}
[ -n "$QT_QPA_PLATFORM" ] || unset QT_QPA_PLATFORM
mkdir -p "$HOME" "$VT_REGISTRY_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" \
  "$root/www" "$root/nginx" "$root/cwd"
chmod 700 "$XDG_RUNTIME_DIR"
program_folder=$XDG_DATA_HOME/vorn-tallick
socket=$XDG_RUNTIME_DIR/vorn-tallick/VornTallick

proxy_pid=
origin_pid=

cleanup() {
  [ -n "$proxy_pid" ] && kill -KILL "$proxy_pid" 2>/dev/null
  [ -n "$origin_pid" ] && kill -TERM "$origin_pid" 2>/dev/null
  wait 2>/dev/null
  if [ "${E2E_KEEP:-0}" = 1 ]; then echo "kept $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*"
  if [ -f "$root/proxy.err" ]; then
    echo "--- proxy standard error"
    tail -n 40 "$root/proxy.err"
  fi
  exit 1
}

port_slice=$(( $(printf '%s' "$program" | cksum | cut -d' ' -f1) % 8 ))
# shellcheck source=tests/e2e/free_ports.sh
. "$(dirname "${BASH_SOURCE[0]}")/free_ports.sh"
free_port() { free_ports 1 || fail "no free port"; }

ports=$(free_ports 3) || fail "no free ports"
read -r origin_port proxy_port aol_port <<<"$ports"

# ---- the origin
make_files() {
  head -c 1024 /dev/urandom | base64 -w 76 >"$root/www/small.html"
  head -c 5120 /dev/urandom | base64 -w 76 >"$root/www/medium.html"
  head -c 51200 /dev/urandom | base64 -w 76 >"$root/www/large.html"
  echo "plain text without a length" >"$root/www/nolength.txt"
}

start_origin() {  # [extra listen port]
  local extra_listen=""
  [ -n "${1:-}" ] && extra_listen="listen 127.0.0.1:$1;"
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat >"$root/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
$user_line
worker_processes 1;
error_log stderr warn;
pid $root/nginx/nginx.pid;
events { worker_connections 512; }
http {
  access_log $root/nginx/access.log;
  client_body_temp_path $root/nginx/body;
  proxy_temp_path $root/nginx/proxy;
  fastcgi_temp_path $root/nginx/fastcgi;
  uwsgi_temp_path $root/nginx/uwsgi;
  scgi_temp_path $root/nginx/scgi;
  types { text/html html; text/plain txt; }
  server {
    listen 127.0.0.1:$origin_port;
    $extra_listen
    root $root/www;
    location /nolength.txt {
      gzip on;
      gzip_http_version 1.0;
      gzip_min_length 1;
      gzip_types text/plain;
    }
  }
}
EOF
  nginx -p "$root/nginx" -c "$root/nginx/nginx.conf" -e stderr 2>"$root/nginx/stderr" &
  origin_pid=$!
  wait_port "$origin_port" 10 || fail "nginx did not start: $(cat "$root/nginx/stderr")"
}

origin_requests() { if [ -f "$root/nginx/access.log" ]; then wc -l <"$root/nginx/access.log"; else echo 0; fi; }

# ---- the proxy
write_prefs() {  # listener address
  cat >"$VT_REGISTRY_DIR/HKCU.reg" <<EOF
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Brimwater\\Vorn Tallick\\Preferences]
"Prefs Version"=dword:00000005
"Listener Address"="${1:-127.0.0.1:$proxy_port}"
"AOL Proxy Address"="proxy.aolclient.invalid:$aol_port"
"Bypass AOL Proxy"=dword:0000000${E2E_BYPASS_AOL:-0}

EOF
}

start_proxy() {  # waits for the "listening" line (or the given text)
  local expect=${1:-listening on} skip
  touch "$root/proxy.err"
  skip=$(wc -l <"$root/proxy.err")
  (cd "$root/cwd" && exec "$program") 2>>"$root/proxy.err" &
  proxy_pid=$!
  for _ in $(seq 1 300); do
    tail -n "+$((skip + 1))" "$root/proxy.err" | grep -q "$expect" && return 0
    kill -0 "$proxy_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

wait_exit() {  # seconds; sets exit_status
  for _ in $(seq 1 $(($1 * 10))); do
    if ! kill -0 "$proxy_pid" 2>/dev/null; then
      wait "$proxy_pid"
      exit_status=$?
      proxy_pid=
      return 0
    fi
    sleep 0.1
  done
  return 1
}

stop_proxy() {  # signal; checks exit 0
  kill "-$1" "$proxy_pid"
  wait_exit 60 || fail "the proxy did not end after SIG$1"
  [ "$exit_status" -eq 0 ] || fail "exit status $exit_status after SIG$1"
}

url() { echo "http://127.0.0.1:$origin_port/$1"; }

get() {  # path, extra curl args...: the body on stdout
  local path=$1
  shift
  curl -s -m 60 -x "127.0.0.1:$proxy_port" "$@" "$(url "$path")"
}

expect_same() {  # path
  get "$1" -o "$root/got" || fail "curl failed for $1"
  cmp -s "$root/got" "$root/www/$1" || fail "the reply for $1 differs from the origin's file"
}

setup() {
  make_files
  start_origin "$@"
  write_prefs
}

# ---- the cases
case_miss_then_hit() {
  setup
  start_proxy || fail "no listening line"
  expect_same small.html
  [ "$(origin_requests)" -eq 1 ] || fail "the miss did not reach the origin once"
  expect_same small.html
  [ "$(origin_requests)" -eq 1 ] || fail "the hit reached the origin again"
  local status
  status=$(get small.html -o /dev/null -w '%{http_code}' -H 'If-Modified-Since: Fri, 01 Jan 2038 00:00:00 GMT')
  [ "$status" = 304 ] || fail "a later condition got $status, not the proxy's 304"
  [ "$(origin_requests)" -eq 1 ] || fail "the 304 reached the origin"
  get small.html -D "$root/head" -o /dev/null
  grep -q '^HTTP/1.0 200' "$root/head" || fail "the status line is not HTTP/1.0 200"
  grep -qi '^Proxy-agent: Brimwater-VornTallick/1.1' "$root/head" || fail "no Proxy-agent line"
  stop_proxy TERM
}

case_keep_alive() {
  setup
  start_proxy || fail "no listening line"
  curl -sv -m 30 -x "127.0.0.1:$proxy_port" -H 'Proxy-Connection: Keep-Alive' \
    "$(url small.html)" "$(url medium.html)" -o /dev/null -o /dev/null 2>"$root/curl.err"
  grep -q 'Re-using existing connection' "$root/curl.err" || fail "the connection was not reused"
  grep -qi '^< Connection: keep-alive' "$root/curl.err" || fail "no Connection: keep-alive"
  grep -qi '^< Proxy-Connection: Keep-Alive' "$root/curl.err" || fail "no Proxy-Connection: Keep-Alive"
  local what
  for what in "small.html -I" "missing.html" "nolength.txt -H Accept-Encoding:gzip" "small.html"; do
    # shellcheck disable=SC2086
    get $what -H 'Proxy-Connection: Keep-Alive' -D "$root/head" -o /dev/null
    if [ "$what" = small.html ]; then
      grep -qi '^Connection: keep-alive' "$root/head" || fail "a stored page was not kept alive"
    else
      grep -qi '^Connection: close' "$root/head" || fail "keep-alive granted for: $what"
    fi
  done
  # curl sends "Proxy-Connection: Keep-Alive" unless told otherwise; a
  # plain "Connection: keep-alive" does not count.
  get small.html -H 'Proxy-Connection:' -H 'Connection: keep-alive' -D "$root/head" -o /dev/null
  grep -qi '^Connection: close' "$root/head" || fail "keep-alive without Proxy-Connection"
  stop_proxy TERM
}

case_request_errors() {
  setup
  start_proxy || fail "no listening line"
  get small.html -X PUT -D "$root/head" -o /dev/null
  grep -q '^HTTP/1.0 500 REQUEST ERROR' "$root/head" || fail "PUT did not get the request-error page"
  local big
  big=$(head -c 70000 /dev/zero | tr '\0' a)
  get small.html -H "X-Big: $big" -D "$root/head" -o /dev/null
  grep -q '^HTTP/1.0 500 REQUEST ERROR' "$root/head" || fail "an oversized head did not get the request-error page"
  # A connection that sends nothing and closes costs nothing.
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") || fail "no connection to the proxy"
  expect_same small.html
  # Only 127.0.0.1 is bound.
  if curl -s -m 5 --connect-timeout 3 -x "127.0.0.2:$proxy_port" "$(url small.html)" -o /dev/null; then
    fail "127.0.0.2 reached the listener"
  fi
  local before
  before=$(origin_requests)
  curl -s -m 10 -x "127.0.0.1:$proxy_port" "http://VORN.tallick:$origin_port/small.html" -o /dev/null
  curl -s -m 10 -x "127.0.0.1:$proxy_port" "http://www.vorn.tallick.example/" -o /dev/null
  [ "$(origin_requests)" -eq "$before" ] || fail "the command host reached the origin"
  stop_proxy TERM
}

case_command_pages() {
  setup
  start_proxy || fail "no listening line"
  local cmd=http://vorn.tallick
  command_get() { curl -s -m 30 -x "127.0.0.1:$proxy_port" "$@"; }
  command_get "$cmd/" -D "$root/head" -o "$root/got"
  printf 'HTTP/1.0 200 OK\r\n\r\n' | cmp -s - "$root/head" || fail "the index head is not a bare 200"
  printf '%s' '<HTML><TITLE>Vorn Tallick Command</TITLE><BODY><H1>Vorn Tallick Commands</H1><DL>'\
'<DT><A href=http://vorn.tallick/listcache?filter=all,dump=false>List Whole Cache</A> <DD>list all URLs currently cached'\
'<DT><A href=http://vorn.tallick/listcache?filter=html,dump=false>List HTML Cache</A> <DD>list html URLs currently cached'\
'<DT><A href=http://vorn.tallick/ravelquist>Ravelquist</A> <DD>Show which pages will be fetched with Ravelquist'\
'<DT><A href=http://vorn.tallick/preferences>Preferences</A> <DD>list the current VornTallick preference settings'\
'</DL></BODY></HTML>' | cmp -s - "$root/got" || fail "the index page differs"
  # A page that went through the cache: listed, and sent back sandboxed.
  expect_same small.html
  command_get "$cmd/listcache?filter=all,dump=true" -o "$root/got"
  grep -qF "[$(url small.html)]" "$root/got" || fail "the listing does not show the stored page"
  command_get "$cmd/sendpage?url=$(url small.html)" -D "$root/head" -o "$root/got"
  [ "$(sed -n 2p "$root/head")" = $'Content-Security-Policy: sandbox\r' ] || fail "sendpage is not sandboxed"
  cmp -s "$root/got" "$root/www/small.html" || fail "sendpage changed the stored body"
  # Another user's client on this machine is refused (needs root to start one).
  if [ "$(id -u)" -eq 0 ]; then
    local status
    status=$(setpriv --reuid=65534 --regid=65534 --clear-groups \
      curl -s -m 30 -x "127.0.0.1:$proxy_port" -o /dev/null -w '%{http_code}' "$cmd/")
    [ "$status" = 403 ] || fail "another user's client got $status"
  fi
  stop_proxy TERM
}

case_refused_port() {
  setup
  start_proxy || fail "no listening line"
  local closed start elapsed
  closed=$(free_port)
  start=$(date +%s)
  curl -s -m 90 -x "127.0.0.1:$proxy_port" "http://127.0.0.1:$closed/" -D "$root/head" -o "$root/body"
  elapsed=$(($(date +%s) - start))
  grep -q '^HTTP/1.0 503 Service Temporarily Unavailable' "$root/head" || fail "no 503 for a refused port"
  grep -q "Couldn't connect to host" "$root/body" || fail "not the host-unreachable page"
  [ "$elapsed" -ge 20 ] || fail "five tries 5 s apart took only $elapsed s"
  stop_proxy TERM
}

case_socket_quit() {
  setup
  start_proxy || fail "no listening line"
  expect_same small.html
  [ "$("$sender" "$socket" 0x1234)" = 0 ] || fail "an unknown code did not answer 0"
  [ "$("$sender" "$socket" 0x420)" = 0 ] || fail "0x420 did not answer 0"
  [ "$("$sender" "$socket" 0x62B)" = 1 ] || fail "0x62B did not answer 1"
  [ "$("$sender" "$socket" 0x457)" = 1 ] || fail "0x457 did not answer 1"
  wait_exit 60 || fail "0x457 did not end the program"
  [ "$exit_status" -eq 0 ] || fail "exit status $exit_status after 0x457"
  [ -f "$program_folder/VT.Statistics" ] || fail "VT.Statistics was not written"
  grep -q '^vorntallick: stopped' "$root/proxy.err" || fail "no stopped line"
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    start_proxy || fail "no listening line after the restart"
    # Another user cannot reach the socket: the folder is 0700.
    if setpriv --reuid=65534 --regid=65534 --clear-groups "$sender" "$socket" 0x457 2>/dev/null; then
      fail "another user's 0x457 was answered"
    fi
    kill -0 "$proxy_pid" || fail "another user ended the program"
    stop_proxy INT
  fi
}

case_sigterm_restart() {
  setup
  start_proxy || fail "no listening line"
  expect_same medium.html
  stop_proxy TERM
  [ -f "$program_folder/VT.Statistics" ] || fail "VT.Statistics was not written"
  start_proxy || fail "no listening line after the restart"
  expect_same medium.html
  [ "$(origin_requests)" -eq 1 ] || fail "the restart lost the cache"
  kill -KILL "$proxy_pid"
  wait "$proxy_pid" 2>/dev/null
  proxy_pid=
  start_proxy || fail "no start after kill -9"
  expect_same small.html
  stop_proxy INT
}

case_hand_over() {
  setup
  start_proxy || fail "no listening line"
  local first=$proxy_pid status
  (cd "$root/cwd" && timeout 20 "$program") 2>"$root/second.err"
  status=$?
  [ "$status" -eq 0 ] || fail "the second start ended with $status: $(cat "$root/second.err")"
  grep -q 'listening on' "$root/second.err" && fail "the second start listened"
  kill -0 "$first" || fail "the first instance ended"
  expect_same small.html
  stop_proxy TERM
}

case_busy_main_port() {
  make_files
  start_origin "$proxy_port"
  # Requests on the AOL port go straight to the origin, not to the AOL
  # client's proxy.
  E2E_BYPASS_AOL=1 write_prefs
  start_proxy "AOL port $aol_port only" || fail "no AOL-only listening line"
  grep -q "cannot listen on 127.0.0.1:$proxy_port (main port): .*[Aa]ddress already in use" "$root/proxy.err" ||
    fail "the bind failure does not name the address, the port and the reason"
  for _ in $(seq 1 50); do
    grep -q 'error opening a network socket' "$root/proxy.err" && break
    sleep 0.1
  done
  grep -qF "$(printf 'Vorn Tallick encountered an error opening a network socket. Please activate TCP/IP networking and launch Vorn Tallick from the Windows Start menu.')" \
    "$root/proxy.err" || fail "no socket-error text"
  curl -s -m 30 -x "127.0.0.1:$aol_port" "$(url small.html)" -o "$root/got"
  cmp -s "$root/got" "$root/www/small.html" || fail "the AOL port does not serve"
  stop_proxy TERM
}

case_damaged_database() {
  setup
  local inconsistent='Vorn Tallick has detected that the URL cache is in an inconsistent state.'
  start_proxy || fail "no listening line"
  expect_same small.html
  stop_proxy TERM
  # The commit marker left behind: the cache is made anew, with the text.
  : >"$program_folder/VT.Commiting"
  start_proxy || fail "no listening line with a marker"
  expect_same small.html
  for _ in $(seq 1 50); do grep -q "$inconsistent" "$root/proxy.err" && break; sleep 0.1; done
  grep -q "$inconsistent" "$root/proxy.err" || fail "no inconsistent-cache text for the marker"
  stop_proxy TERM
  # A damaged file is set aside.
  : >"$root/proxy.err"
  head -c 8192 /dev/urandom >"$program_folder/VT.database"
  start_proxy || fail "no listening line with a damaged database"
  expect_same small.html
  [ -e "$program_folder/VT.database.damaged" ] || fail "the damaged file was not set aside"
  grep -q "$inconsistent" "$root/proxy.err" || fail "no inconsistent-cache text for the damage"
  stop_proxy TERM
  # A damaged file whose set-aside name is a directory: the fatal text, exit 1.
  : >"$root/proxy.err"
  rm -rf "$program_folder/VT.database.damaged"
  mkdir "$program_folder/VT.database.damaged"
  head -c 8192 /dev/urandom >"$program_folder/VT.database"
  cp "$program_folder/VT.database" "$root/damaged.copy"
  (cd "$root/cwd" && timeout 60 "$program") 2>>"$root/proxy.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "exit status $status for a database that cannot be opened"
  grep -q "can't recover and will now exit" "$root/proxy.err" || fail "no fatal text"
  cmp -s "$program_folder/VT.database" "$root/damaged.copy" || fail "the damaged file was changed"
  [ -d "$program_folder/VT.database.damaged" ] || fail "the directory was changed"
}

case_no_display() {
  setup
  start_proxy || fail "no listening line without a display"
  expect_same small.html
  stop_proxy TERM
  export QT_QPA_PLATFORM=offscreen
  start_proxy || fail "no listening line under the offscreen platform"
  expect_same small.html
  stop_proxy TERM
}

case_soak() {
  setup
  start_proxy || fail "no listening line"
  expect_same small.html
  sleep 1
  local pid=$proxy_pid idle_threads idle_fds seconds=${E2E_SOAK_SECONDS:-20}
  idle_threads=$(ls "/proc/$pid/task" | wc -l)
  idle_fds=$(ls "/proc/$pid/fd" | wc -l)
  local end=$(($(date +%s) + seconds)) client
  for client in $(seq 1 64); do
    (
      local n=0 file
      while [ "$(date +%s)" -lt "$end" ]; do
        n=$((n + 1))
        case $((client % 4)) in
          0) file=small.html ;;
          1) file=medium.html ;;
          2) file=large.html ;;
          3) file=small.html ;;
        esac
        case $((n % 5)) in
          0) # a miss: a new URL
            curl -s -m 60 -x "127.0.0.1:$proxy_port" "$(url "$file")?c=$client-$n" -o "$root/soak.$client" ;;
          1) # keep-alive, two requests on one connection
            curl -s -m 60 -x "127.0.0.1:$proxy_port" -H 'Proxy-Connection: Keep-Alive' \
              "$(url "$file")" "$(url "$file")" -o "$root/soak.$client" -o "$root/soak.$client" ;;
          2) # an aborted read
            curl -s -m 60 -x "127.0.0.1:$proxy_port" --max-filesize 10 "$(url large.html)" -o /dev/null
            curl -s -m 60 -x "127.0.0.1:$proxy_port" "$(url "$file")" -o "$root/soak.$client" ;;
          3) # a slow read
            curl -s -m 60 -x "127.0.0.1:$proxy_port" --limit-rate 50k "$(url "$file")" -o "$root/soak.$client" ;;
          *) curl -s -m 60 -x "127.0.0.1:$proxy_port" "$(url "$file")" -o "$root/soak.$client" ;;
        esac
        cmp -s "$root/soak.$client" "$root/www/$file" || { echo "client $client: $file differs" >>"$root/soak.fail"; }
      done
    ) &
  done
  sleep 3
  echo "RSS after warm-up: $(grep VmRSS "/proc/$pid/status")"
  wait_clients() { while [ "$(jobs -rp | grep -vc "^$pid$\|^$origin_pid$")" -gt 0 ]; do sleep 0.5; done; }
  for job in $(jobs -rp); do
    [ "$job" = "$pid" ] || [ "$job" = "$origin_pid" ] || wait "$job"
  done
  [ -f "$root/soak.fail" ] && fail "replies differ: $(head -5 "$root/soak.fail")"
  echo "RSS at the end: $(grep VmRSS "/proc/$pid/status")"
  local threads fds
  for _ in $(seq 1 300); do
    threads=$(ls "/proc/$pid/task" | wc -l)
    fds=$(ls "/proc/$pid/fd" | wc -l)
    [ "$threads" -le "$idle_threads" ] && [ "$fds" -le "$idle_fds" ] && break
    sleep 0.5
  done
  [ "$threads" -le "$idle_threads" ] || fail "threads $threads, idle $idle_threads"
  [ "$fds" -le "$idle_fds" ] || fail "descriptors $fds, idle $idle_fds"
  kill -TERM "$pid"
  wait_exit 30 || fail "SIGTERM did not end the program within 30 s"
  [ "$exit_status" -eq 0 ] || fail "exit status $exit_status after the soak"
}

# ---- the setup tool: a fake lumbra in the program folder
fake_lumbra() {  # reads the fake's body (bash), run after it logged its argv
  mkdir -p -m 700 "$program_folder"
  {
    echo '#!/usr/bin/env bash'
    echo "log=$root/lumbra.log"
    echo 'echo "start [$*] pid $$" >>"$log"'
    cat
    echo 'echo "end [$*]" >>"$log"'
  } >"$program_folder/lumbra"
  chmod 700 "$program_folder/lumbra"
}

hkcu_value() {  # name: its line in HKCU.reg, or nothing
  grep -F "\"$1\"=" "$VT_REGISTRY_DIR/HKCU.reg"
}

case_setup_tool() {
  setup
  fake_lumbra </dev/null
  # The user's own last line has no line end.
  printf '127.0.0.1\tlocalhost\r\n10.0.0.1\tmine' >"$program_folder/Hosts"
  start_proxy || fail "no listening line"
  grep -q '^start \[\] pid' "$root/lumbra.log" || fail "lumbra at start: $(cat "$root/lumbra.log")"
  [ "$(wc -l <"$root/lumbra.log")" -eq 2 ] || fail "lumbra at start: $(cat "$root/lumbra.log")"
  printf '127.0.0.1\tlocalhost\r\n10.0.0.1\tmine\r\n127.0.0.1\tproxy.aolclient.invalid\r\n127.0.0.1\tcache.aolclient.invalid\r\n' |
    cmp -s - "$program_folder/Hosts" || fail "Hosts after the start: $(od -c "$program_folder/Hosts" | head)"
  [ ! -e "$program_folder/Hosts.new" ] && [ ! -e "$program_folder/Hosts.tmp" ] || fail "a temporary Hosts file was left"
  expect_same small.html
  stop_proxy TERM
  grep -q '^start \[/u\]' "$root/lumbra.log" || fail "no /u at exit: $(cat "$root/lumbra.log")"
  grep -q '^end \[/u\]' "$root/lumbra.log" || fail "the exit did not wait for /u"
  printf '127.0.0.1\tlocalhost\r\n10.0.0.1\tmine\r\n' | cmp -s - "$program_folder/Hosts" ||
    fail "Hosts after the exit: $(od -c "$program_folder/Hosts" | head)"
}

case_setup_tool_prefs() {
  setup
  # As lumbra does for a browser that had a proxy: a moment later, under the
  # registry's lock, the proxy handed to the main program.
  fake_lumbra <<EOF
if [ \$# -eq 0 ]; then
  sleep 1
  flock "$VT_REGISTRY_DIR/HKCU.lock" sed -i \\
    '/^\\[HKEY_CURRENT_USER\\\\Software\\\\Brimwater\\\\Vorn Tallick\\\\Preferences\\]/a "ProxyAddress"="h"\\n"ProxyPort"="8080"\\n"Use Network Proxy"=dword:00000001' \\
    "$VT_REGISTRY_DIR/HKCU.reg"
fi
EOF
  start_proxy || fail "no listening line"
  grep -q '^end \[\]' "$root/lumbra.log" || fail "the start did not wait for lumbra"
  [ "$(hkcu_value 'Use Network Proxy')" = '"Use Network Proxy"=dword:00000001' ] ||
    fail "Use Network Proxy after the start: $(hkcu_value 'Use Network Proxy')"
  [ "$(hkcu_value 'Network Proxy')" = '"Network Proxy"="h:8080"' ] ||
    fail "Network Proxy after the start: $(hkcu_value 'Network Proxy')"
  stop_proxy TERM
  # Regression: the exit's save wrote back the 0 loaded before the tool wrote.
  [ "$(hkcu_value 'Use Network Proxy')" = '"Use Network Proxy"=dword:00000001' ] ||
    fail "Use Network Proxy after the exit: $(hkcu_value 'Use Network Proxy')"
  [ "$(hkcu_value 'Network Proxy')" = '"Network Proxy"="h:8080"' ] ||
    fail "Network Proxy after the exit: $(hkcu_value 'Network Proxy')"
  [ -z "$(hkcu_value 'ProxyAddress')" ] || fail "ProxyAddress was not converted"
}

case_setup_tool_slow() {
  setup
  fake_lumbra <<'EOF'
[ $# -eq 0 ] && sleep 30
EOF
  start_proxy || fail "no listening line while lumbra runs"
  grep -q '^end \[\]' "$root/lumbra.log" && fail "lumbra had ended before the listening line"
  grep -q 'setup tool still runs after 10 s' "$root/proxy.err" || fail "no line about the slow tool"
  local tool
  tool=$(sed -n 's/^start \[\] pid //p' "$root/lumbra.log")
  expect_same small.html
  for _ in $(seq 1 400); do grep -q '^end \[\]' "$root/lumbra.log" && break; sleep 0.1; done
  grep -q '^end \[\]' "$root/lumbra.log" || fail "lumbra did not end"
  for _ in $(seq 1 50); do [ -e "/proc/$tool" ] || break; sleep 0.1; done
  [ -e "/proc/$tool" ] && fail "lumbra was not reaped: $(grep State "/proc/$tool/status")"
  stop_proxy TERM
}

case_lock_wait() {
  # An instance in its last steps: its lock is held and nobody answers.
  mkdir -p -m 700 "$XDG_RUNTIME_DIR/vorn-tallick"
  flock "$XDG_RUNTIME_DIR/vorn-tallick/VornTallick.lock" sleep 8 &
  local holder=$!
  sleep 0.5
  setup
  start_proxy "does not answer" || fail "no line about the silent instance"
  kill -0 "$holder" || fail "the lock was released too early for this case"
  for _ in $(seq 1 200); do grep -q 'listening on' "$root/proxy.err" && break; sleep 0.1; done
  grep -q 'listening on' "$root/proxy.err" || fail "no start once the lock was free"
  kill -0 "$holder" 2>/dev/null && fail "started while the lock was held"
  expect_same small.html
  stop_proxy TERM
}

"case_$case_name"
echo "PASS ($case_name)"
