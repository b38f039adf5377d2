#!/usr/bin/env bash
# Soak run of a relay on 127.0.0.1: one server program, a receiving node,
# a node that sends to it without a pause, and a node that idles; random
# faults for the given time: a node frozen for 35 s (the server's dead-peer
# time-out or its queue bound closes it), a node killed and started again,
# and bursts of random datagrams at the server port.  Samples the server's
# resident memory and open descriptors every SOAK_EVERY seconds over the
# whole run and prints the samples, then the start, 5-minute, peak and last
# figures.  Not part of the test suite.
#
#   bench/soak.sh [SECONDS]        (default 300)
#   BUILD_DIR=...  build folder holding netsrv and tests/scripted_node
#                  (default build; both are built when missing)
#   SOAK_SEED=...  seed of the fault choice (default: the process id)
#   SOAK_EVERY=... seconds between two samples (default 10)
#   SOAK_SAMPLES=... also copy the samples to this file
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
build=${BUILD_DIR:-$root/build}
seconds=${1:-300}
every=${SOAK_EVERY:-10}
RANDOM=${SOAK_SEED:-$$}

if [[ ! -x $build/netsrv || ! -x $build/tests/scripted_node ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target netsrv scripted_node -j4
fi
node_program=$build/tests/scripted_node

run=$(mktemp -d /tmp/qvXXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT

# A free UDP port of 127.0.0.1.
port=$(python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')

ln -s "$build/netsrv" "$run/netsrv"
cat >"$run/netsrv.xml" <<'XML'
<NodeConfig>
  <Arm login="op1" pass="o1" ctl="rw"/>
  <Abonent login="pump3" pass="p3"/>
  <Abonent login="pump4" pass="p4"/>
</NodeConfig>
XML
printf 'net_server on\nname soak\nport %s\n' "$port" >"$run/netsrv.ini"

(cd "$run" && exec ./netsrv "-l$run/srv.log" >"$run/srv.err" 2>&1) &
server=$!
pids+=("$server")
for _ in $(seq 100); do
  grep -q "Bind on port: $port" "$run/srv.log" 2>/dev/null && break
  sleep 0.1
done

life=$((seconds + 60))
declare -A node
# The three roles, as actions of the scripted node: a receiver that waits
# for more messages than will ever come, a sender that sends to it without
# a pause once it is present, and a node that only idles.
start_node() {  # name login password hostid role
  local name=$1 login=$2 password=$3 host=$4 role=$5
  local actions=()
  case $role in
    recv) actions=("m|2000000000|$life") ;;
    send) actions=("W|op1|$life" "n|op1|2000000000|0|$life") ;;
  esac
  "$node_program" "$login" "$password" "127.0.0.1:$port" "$host" "$life" \
    "${actions[@]}" >>"$run/$name.out" 2>&1 &
  node[$name]=$!
  pids+=("$!")
}
start_node op1 op1 o1 1 recv
start_node pump3 pump3 p3 2 send
start_node pump4 pump4 p4 3 idle
sleep 5

report() {  # label
  local rss fds
  rss=$(awk '/^VmRSS/ {print $2 " " $3}' "/proc/$server/status")
  fds=$(ls "/proc/$server/fd" | wc -l)
  printf '%-6s server RSS %s, descriptors %s, messages received %s\n' \
    "$1" "$rss" "$fds" "$(grep -c '^M ' "$run/op1.out" || true)"
}
report start

# The sampler: one line "seconds rss_kB descriptors" per SOAK_EVERY seconds
# while the server runs; it ends with the server or with this script.
samples=$run/samples
(
  t0=$SECONDS
  while kill -0 "$server" 2>/dev/null; do
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$server/status" 2>/dev/null) || break
    fds=$(ls "/proc/$server/fd" 2>/dev/null | wc -l)
    echo "$((SECONDS - t0)) $rss $fds" >>"$samples"
    sleep "$every"
  done
) &
pids+=("$!")

end=$((SECONDS + seconds))
faults=0
while ((SECONDS < end)); do
  sleep $((2 + RANDOM % 5))
  names=(op1 pump3 pump4)
  name=${names[RANDOM % 3]}
  case $((RANDOM % 3)) in
    0)  # frozen long enough for the server to give it up
      if ((SECONDS + 36 < end)); then
        kill -STOP "${node[$name]}"
        sleep 35
        kill -CONT "${node[$name]}"
        echo "fault: $name frozen for 35 s"
      fi ;;
    1)  # killed and started again
      kill -KILL "${node[$name]}" 2>/dev/null || true
      wait "${node[$name]}" 2>/dev/null || true
      case $name in
        op1) start_node op1 op1 o1 1 recv ;;
        pump3) start_node pump3 pump3 p3 2 send ;;
        pump4) start_node pump4 pump4 p4 3 idle ;;
      esac
      echo "fault: $name killed and started again" ;;
    2)  # a burst of random datagrams
      for _ in $(seq 50); do
        head -c $((RANDOM % 1400 + 1)) /dev/urandom >"/dev/udp/127.0.0.1/$port" \
          2>/dev/null || true
      done
      echo "fault: 50 random datagrams" ;;
  esac
  faults=$((faults + 1))
  if ! kill -0 "$server" 2>/dev/null; then
    echo "soak: the server program ended" >&2
    tail -20 "$run/srv.log" "$run/srv.err" >&2 || true
    exit 1
  fi
done
sleep 5
report end
echo "soak: $seconds s, $faults faults"
echo "samples (seconds, server RSS kB, descriptors):"
cat "$samples"
[[ -n ${SOAK_SAMPLES:-} ]] && cp "$samples" "$SOAK_SAMPLES"
awk 'NR == 1 {first = $2}
     $1 >= 300 && at5 == "" {at5 = $2}
     $2 > peak {peak = $2}
     $3 > fdpeak {fdpeak = $3}
     {last = $2; lastfd = $3; if (fdmin == "" || $3 < fdmin) fdmin = $3}
     END {
       printf "RSS kB: first %d, at 5 min %s, peak %d, last %d", first, at5, peak, last
       if (at5 != "") printf " (last / 5 min = %.2f)", last / at5
       printf "\ndescriptors: %d to %d, last %d\n", fdmin, fdpeak, lastfd
     }' "$samples"
