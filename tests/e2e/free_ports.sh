# Sourced by the end-to-end cases and the proxy benchmark: loopback ports
# that nothing listens on. `port_slice` (0-7) must be set first: each build
# tree picks in a slice of its own, below the ephemeral range where client
# connections take their ports, because trees run their tests at the same
# time.

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# free_ports N: prints N different free ports on one line; status 1 when
# they cannot be found. Ports are taken together so that two of one run
# never coincide (none is bound until the servers start).
free_ports() {
  local wanted=$1 chosen=" " count=0 port
  for _ in $(seq 1 $((wanted * 200))); do
    port=$((10000 + port_slice * 2750 + RANDOM % 2750))
    case $chosen in *" $port "*) continue ;; esac
    if ! port_in_use "$port"; then
      chosen="$chosen$port "
      count=$((count + 1))
      if [ "$count" -eq "$wanted" ]; then
        echo $chosen
        return 0
      fi
    fi
  done
  return 1
}

wait_port() {  # port, seconds
  for _ in $(seq 1 $(($2 * 10))); do
    port_in_use "$1" && return 0
    sleep 0.1
  done
  return 1
}
