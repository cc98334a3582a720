#!/usr/bin/env bash
# Starts the Skerry demo: two skerry-newsd instances ("two news servers") serve
# the demo spools on free loopback ports, HOME_DIR/SKR.ini gets both servers and
# one subscribed group, the newsgroup list is fetched from both on a first start
# (with skr), and Skerry runs with HOME_DIR as its program directory.
# Both servers are stopped when Skerry ends or the script is interrupted.
#
#   tools/skerry-newsd/demo.sh BUILD_DIR HOME_DIR [skerry arguments...]
#
# HOME_DIR/demo-spool/server1 and server2 are written once by
# "skerry-newsd --make-demo" and kept; HOME_DIR/demo-run holds the servers' logs.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR HOME_DIR [skerry arguments...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
home=$(cd "$2" && pwd)
shift 2

newsd="$build/skerry-newsd"
spool="$home/demo-spool"
run="$home/demo-run"
ini="$home/SKR.ini"
group="alt.binaries.skerry.pictures"

if [ ! -d "$spool/server1" ] || [ ! -d "$spool/server2" ]; then
  rm -rf "$spool"
  "$newsd" --make-demo "$spool"
fi

mkdir -p "$run"
rm -f "$run/port1" "$run/port2"
pids=()
app=""
stop_all() {
  [ -n "$app" ] && kill -TERM "$app" 2>/dev/null || true
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "$app" ] && wait "$app" 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for i in 1 2; do
  "$newsd" --spool "$spool/server$i" --port 0 --port-file "$run/port$i" --hostname "demo$i.skerry.invalid" \
    >"$run/server$i.log" 2>&1 &
  pids+=($!)
done
for i in 1 2; do
  for _ in $(seq 100); do
    [ -s "$run/port$i" ] && break
    kill -0 "${pids[$((i - 1))]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$run/port$i" ]; then
    echo "== skerry-newsd for server $i did not start:" >&2
    cat "$run/server$i.log" >&2
    exit 1
  fi
done
port1=$(cat "$run/port1")
port2=$(cat "$run/port2")

# The two server sections are (re)written with this run's ports; everything
# else in SKR.ini is kept. The group's "Flags" holds the defaults of a new
# subscription (5519 as four bytes, low byte first).
write_section() {  # write_section NAME BODY
  local name=$1 body=$2 tmp="$ini.tmp"
  touch "$ini"
  awk -v sect="[$name]" '
    BEGIN { skip = 0 }
    /^\[/ { skip = ($0 == sect) }
    !skip { print }
  ' "$ini" >"$tmp"
  printf '[%s]\n%s\n' "$name" "$body" >>"$tmp"
  mv "$tmp" "$ini"
}
write_section 'S\Skerry demo 1' $'Host=127.0.0.1\nPort='"$port1"$'\nMaxConn=4\nIntFlags=2\n'
write_section 'S\Skerry demo 2' $'Host=localhost\nPort='"$port2"$'\nMaxConn=4\nIntFlags=2\n'
if ! grep -qF "[N\\$group]" "$ini"; then
  printf '[N\\%s]\nFlags=8F150000\n\n' "$group" >>"$ini"
fi

# The newsgroup list tells the program which servers carry a group: without it
# (a first start) the subscribed group's window would stay empty until each
# server had been connected once. A server's first connection fetches it.
if [ ! -s "$home/grplist.skr" ]; then
  for name in 'Skerry demo 1' 'Skerry demo 2'; do
    SKERRY_HOME="$home" "$build/skr" connect --timeout 20 "$name" >>"$run/connect.log" 2>&1 ||
      echo "== the newsgroup list of $name could not be fetched (see $run/connect.log)" >&2
  done
fi

echo "== demo servers: 127.0.0.1:$port1 and 127.0.0.1:$port2 (spools in $spool)"
echo "== starting Skerry with SKERRY_HOME=$home"
rc=0
SKERRY_HOME="$home" "$build/skerry" "$@" &
app=$!
wait "$app" || rc=$?
app=""
exit $rc
