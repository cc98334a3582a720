#!/usr/bin/env bash
# End-to-end speed of skr against skerry-newsd on loopback, next to a plain
# client that does only the network part of the same work:
#   - "skr sync" of a group of 200,000 articles vs. XHDR Message-ID, Lines,
#     Subject, From and Date over the whole group on one connection;
#   - "skr get" (after "skr mark --all") of ~1 GB of 700 KB uuencoded parts over
#     8 connections vs. BODY of the same articles over 8 connections, discarded,
#     and vs. a dd of as many bytes into the download directory;
#     and the same of the same files yEnc-encoded (parts of ~510 KB).
# Then the same through bench/link_proxy, as on a real link (30 ms round trip,
# 100 Mbit/s, shared by the connections): the sync without and with COMPRESS
# DEFLATE vs. the plain client (uncompressed), and "skr get" of a few files
# (with the default settings, compression on) vs. BODY of the same articles.
# On loopback skr does not compress (the server's setting switches it off), as
# before the server offered it.
# Prints "name value unit" lines on stdout (medians of the repeats, their range,
# ratios, skr's peak resident memory, the load average); progress on stderr.
#
#   bench/e2e_sync_get.sh BUILD_DIR
#
# The spool is written once to BUILD_DIR/e2e-bench/spool (about 2.7 GB on disk)
# and reused while its parameters stay the same. Smaller runs for profiling:
#   E2E_SYNC_ARTICLES (200000)  E2E_GET_FILES (50)  E2E_GET_PARTS (30)
#   E2E_PART_LINES (11100: 61-character lines, ~700 KB an article)
#   E2E_REPEAT (3)  E2E_CONNECTIONS (8)
#   E2E_LINK_RTT_MS (30)  E2E_LINK_MBIT (100)  E2E_LINK_FILES (3, of E2E_GET_PARTS parts each)
# E2E_DOWNLOAD names the directory the files are decoded into (by default
# BUILD_DIR/e2e-bench/download; a directory on tmpfs such as /dev/shm/x
# measures the program without the disk). E2E_ONLY=get measures the downloads
# on loopback alone (with a small E2E_SYNC_ARTICLES the spool is small too);
# E2E_SKR names the skr program to measure (by default BUILD_DIR/skr), so that
# two builds can be measured in turn on the same spool.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
sync_articles=${E2E_SYNC_ARTICLES:-200000}
get_files=${E2E_GET_FILES:-50}
get_parts=${E2E_GET_PARTS:-30}
part_lines=${E2E_PART_LINES:-11100}
repeat=${E2E_REPEAT:-3}
connections=${E2E_CONNECTIONS:-8}

link_rtt=${E2E_LINK_RTT_MS:-30}
link_mbit=${E2E_LINK_MBIT:-100}
link_files=${E2E_LINK_FILES:-3}

newsd=$build/skerry-newsd
skr=${E2E_SKR:-$build/skr}
only=${E2E_ONLY:-}
gen=$build/bench/e2e_spool_gen
plain=$build/bench/plain_nntp_client
proxy=$build/bench/link_proxy
for p in "$newsd" "$skr" "$gen" "$plain" "$proxy"; do
  if [ ! -x "$p" ]; then
    echo "e2e_sync_get: $p is missing; build first (./skerry.sh build)" >&2
    exit 1
  fi
done
if [ ! -x /usr/bin/time ]; then
  echo "e2e_sync_get: /usr/bin/time is missing (Debian package \"time\")" >&2
  exit 1
fi

work=$build/e2e-bench
spool=$work/spool
home=$work/home
dl=${E2E_DOWNLOAD:-$work/download}
run=$work/run
sync_group=alt.binaries.skerry.sync
get_group=alt.binaries.skerry.get
get_group_yenc=alt.binaries.skerry.get.yenc
mkdir -p "$work" "$run"

say() { echo "e2e_sync_get: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}

server_pid=""
proxy_pid=""
cleanup() {
  for pid in $proxy_pid $server_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$dl"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---------------------------------------------------------------- spool

# Free space wanted, in MB: the spool when it is written (4 KB blocks for the
# small articles, 63 bytes a line for the parts) and the decoded files.
need_mb() {
  python3 -c "
parts = $get_files * $get_parts * $part_lines * 63 / 1e6
yenc = $get_files * $get_parts * $part_lines * 45 * 1.03 / 1e6
print(int(($1) * ($sync_articles * 4096 / 1e6 + parts + yenc) + parts * 0.75) + 100)"
}
free_mb() { df -Pm "$work" | awk 'NR == 2 { print $4 }'; }

stamp="sync=$sync_articles get=${get_files}x${get_parts}x$part_lines v2"
if [ "$(cat "$spool/.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$spool" "$spool.new"
  [ "$(free_mb)" -ge "$(need_mb 1)" ] || fail "$(need_mb 1) MB of free space needed under $work, $(free_mb) MB free"
  say "writing the spool ($stamp) to $spool"
  t0=$EPOCHREALTIME
  "$gen" "$spool.new" "$sync_group" "$sync_articles" "$get_group" "$get_files" "$get_parts" "$part_lines" \
    "$get_group_yenc" ||
    fail "the spool generator failed"
  echo "$stamp" >"$spool.new/.stamp"
  mv "$spool.new" "$spool"
  say "spool written in $(python3 -c "print(f'{$EPOCHREALTIME - $t0:.1f}')") s"
else
  say "reusing the spool in $spool"
  [ "$(free_mb)" -ge "$(need_mb 0)" ] || fail "$(need_mb 0) MB of free space needed under $work, $(free_mb) MB free"
fi

# ---------------------------------------------------------------- server

rm -f "$run/port"
"$newsd" --spool "$spool" --port 0 --port-file "$run/port" --hostname bench.skerry.invalid >"$run/newsd.log" 2>&1 &
server_pid=$!
for _ in $(seq 600); do
  [ -s "$run/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$run/port" ]; then
  cat "$run/newsd.log" >&2
  fail "skerry-newsd did not start"
fi
port=$(cat "$run/port")
say "$(grep -m1 serving "$run/newsd.log" || echo "skerry-newsd on port $port")"

# ---------------------------------------------------------------- skr set-up

# A fresh program directory: one server with $connections connections, both
# groups subscribed with the defaults of a new group (Connect-On-Demand, part
# column) plus the From and Date columns, so that sync fetches the same five
# headers as the plain client, and without "Use Default Settings".
fresh_home() {  # fresh_home [PORT [INTFLAGS]]: the server's port and flags (default: this server, no compression)
  rm -rf "$home" "$dl"
  mkdir -p "$home" "$dl"
  printf '[S\\Bench]\nHost=127.0.0.1\nPort=%s\nMaxConn=%s\nIntFlags=%s\n\n' "${1:-$port}" "$connections" "${2:-1026}" \
    >"$home/SKR.ini"
  printf '[N\\%s]\nFlags=8E740000\nDecodeDir=%s/\n\n' "$sync_group" "$dl" "$get_group" "$dl" "$get_group_yenc" "$dl" >>"$home/SKR.ini"
}

# run_skr NAME ARGS...: runs skr with the bench home; stdout in $run/NAME.out,
# wall seconds in $run/NAME.sec, peak resident KB in $run/NAME.rss, CPU seconds
# (user and system) in $run/NAME.cpu.
run_skr() {
  local name=$1
  shift
  local t0=$EPOCHREALTIME rc=0
  SKERRY_HOME="$home" /usr/bin/time -f '%M %U %S' -o "$run/$name.time" "$skr" "$@" >"$run/$name.out" 2>"$run/$name.err" || rc=$?
  python3 -c "print(f'{$EPOCHREALTIME - $t0:.3f}')" >"$run/$name.sec"
  if [ $rc -eq 0 ]; then
    tail -1 "$run/$name.time" | awk '{ print $1 >"'"$run/$name.rss"'"; print $2 + $3 >"'"$run/$name.cpu"'" }'
  fi
  if [ $rc -ne 0 ]; then
    cat "$run/$name.out" "$run/$name.err" >&2
    [ -f "$home/errlog.log" ] && tail -20 "$home/errlog.log" >&2
    fail "skr $* ended with $rc"
  fi
}

json_field() {  # json_field FILE KEY: the value of KEY in the last JSON line of FILE
  python3 -c '
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{")]
print(rows[-1][sys.argv[2]])' "$1" "$2"
}

# run_plain NAME ARGS...: stdout "seconds S bytes B answers N" in $run/NAME.out.
run_plain() {
  local name=$1
  shift
  "$plain" "$@" >"$run/$name.out" || fail "plain_nntp_client $* failed"
}
plain_field() { awk -v k="$2" '{ for (i = 1; i < NF; i += 2) if ($i == k) print $(i + 1) }' "$run/$1.out"; }

get_articles=$((get_files * get_parts))
# Decoded sizes as the generator writes them: full parts, then a shorter last part.
expected_bytes=$(python3 -c "
raw = $part_lines * 45
print(sum(raw * ($get_parts - 1) + raw // 2 + 45 * f + 7 for f in range($get_files)))")

# ---------------------------------------------------------------- measurements

say "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
say "warming the page cache with one plain BODY pass of each download group"
run_plain warm body "$port" "$get_group" "$connections"
run_plain warm body "$port" "$get_group_yenc" "$connections"

# measure_get ENCODING GROUP: one plain BODY pass and one skr get of GROUP;
# appends "ENCODING skr_s own_s plain_s plain_bytes rss_kb cpu_s" to $run/get-results.
measure_get() {
  local enc=$1 group=$2
  run_plain body body "$port" "$group" "$connections"
  [ "$(plain_field body answers)" = "$get_articles" ] || fail "the plain client got $(plain_field body answers) bodies"
  fresh_home
  run_skr gsync sync --timeout 900 "$group"
  run_skr mark mark "$group" --all
  [ "$(json_field "$run/mark.out" marked)" = "$get_articles" ] ||
    fail "skr mark marked $(json_field "$run/mark.out" marked) articles, not $get_articles"
  run_skr get get --quiet --timeout 1800 "$group"
  [ "$(json_field "$run/get.out" errors)" = 0 ] || fail "skr get reported errors: $(cat "$run/get.out")"
  [ "$(json_field "$run/get.out" downloaded)" = "$get_articles" ] || fail "skr get: $(cat "$run/get.out")"
  files=$(find "$dl" -type f -name 'skerry-bench-*.bin' | wc -l)
  bytes=$(find "$dl" -type f -name 'skerry-bench-*.bin' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  [ "$files" = "$get_files" ] && [ "$bytes" = "$expected_bytes" ] ||
    fail "skr get ($enc) decoded $files files of $bytes bytes, expected $get_files of $expected_bytes"
  rm -rf "$dl"
  mkdir -p "$dl"
  # The directory's own write rate for as many bytes, in the same conditions:
  # one dd of zeros through the page cache, as skr writes (neither syncs).
  local t0=$EPOCHREALTIME
  dd if=/dev/zero of="$dl/dd.bin" bs=1M count="$((expected_bytes / 1048576))" status=none || fail "dd into $dl failed"
  local dd_sec
  dd_sec=$(python3 -c "print(f'{$EPOCHREALTIME - $t0:.3f}')")
  echo "$enc $(cat "$run/get.sec") $(json_field "$run/get.out" seconds) $(plain_field body seconds)" \
    "$(plain_field body bytes) $(cat "$run/get.rss") $(cat "$run/get.cpu") $dd_sec" >>"$run/get-results"
  say "run $r: get $enc skr $(cat "$run/get.sec") s (own figure $(json_field "$run/get.out" seconds) s," \
    "$(json_field "$run/get.out" bytes) bytes), plain $(plain_field body seconds) s ($(plain_field body bytes) bytes)," \
    "skr peak RSS $(cat "$run/get.rss") KB, CPU $(cat "$run/get.cpu") s; dd of as many bytes $dd_sec s"
  rm -rf "$dl"
}

sync_skr=() sync_own=() sync_plain=() sync_rss=()
rm -f "$run/get-results"
for r in $(seq "$repeat"); do
  if [ "$only" = get ]; then
    measure_get uu "$get_group"
    measure_get yenc "$get_group_yenc"
    continue
  fi
  # Headers.
  run_plain xhdr xhdr "$port" "$sync_group"
  sync_plain+=("$(plain_field xhdr seconds)")
  fresh_home
  run_skr sync sync --timeout 900 "$sync_group"
  [ "$(json_field "$run/sync.out" articles)" = "$sync_articles" ] ||
    fail "skr sync found $(json_field "$run/sync.out" articles) articles, not $sync_articles"
  sync_skr+=("$(cat "$run/sync.sec")")
  sync_own+=("$(json_field "$run/sync.out" seconds)")
  sync_rss+=("$(cat "$run/sync.rss")")
  say "run $r: sync  skr $(cat "$run/sync.sec") s (own figure $(json_field "$run/sync.out" seconds) s)," \
    "plain $(plain_field xhdr seconds) s ($(plain_field xhdr bytes) bytes), skr peak RSS $(cat "$run/sync.rss") KB"

  # Downloads: the same files uuencoded and yEnc-encoded.
  measure_get uu "$get_group"
  measure_get yenc "$get_group_yenc"
done

# ---------------------------------------------------------------- on a real link

link_repeat=$repeat
[ "$only" = get ] && link_repeat=0

if [ "$link_repeat" -gt 0 ]; then
rm -f "$run/proxy.port"
"$proxy" --target "$port" --rtt "$link_rtt" --mbit "$link_mbit" --port-file "$run/proxy.port" &
proxy_pid=$!
for _ in $(seq 100); do
  [ -s "$run/proxy.port" ] && break
  sleep 0.05
done
[ -s "$run/proxy.port" ] || fail "link_proxy did not start"
link_port=$(cat "$run/proxy.port")
say "link: $link_rtt ms round trip, $link_mbit Mbit/s (proxy port $link_port)"
link_articles=$((link_files * get_parts))
link_sync_plain=() link_sync_skr=() link_sync_zip=() link_get_plain=() link_get_skr=()
for r in $(seq "$link_repeat"); do
  run_plain lxhdr xhdr "$link_port" "$sync_group"
  link_sync_plain+=("$(plain_field lxhdr seconds)")
  fresh_home "$link_port" 1026
  run_skr lsync sync --timeout 900 "$sync_group"
  link_sync_skr+=("$(cat "$run/lsync.sec")")
  fresh_home "$link_port" 2
  run_skr lzsync sync --timeout 900 "$sync_group"
  [ "$(json_field "$run/lzsync.out" articles)" = "$sync_articles" ] || fail "skr sync (compressed) through the link"
  link_sync_zip+=("$(cat "$run/lzsync.sec")")
  say "run $r: link sync  skr $(cat "$run/lsync.sec") s, compressed $(cat "$run/lzsync.sec") s," \
    "plain $(plain_field lxhdr seconds) s"

  run_plain lbody body "$link_port" "$get_group" "$connections" "1-$link_articles"
  [ "$(plain_field lbody answers)" = "$link_articles" ] || fail "the plain client got $(plain_field lbody answers) bodies"
  link_get_plain+=("$(plain_field lbody seconds)")
  fresh_home "$link_port" 2
  run_skr lgsync sync --timeout 900 "$get_group"
  for f in $(seq "$link_files"); do run_skr lmark mark "$get_group" --file "$(printf 'skerry-bench-%03d.bin' "$f")"; done
  run_skr lget get --quiet --timeout 1800 "$get_group"
  [ "$(json_field "$run/lget.out" errors)" = 0 ] && [ "$(json_field "$run/lget.out" downloaded)" = "$link_articles" ] ||
    fail "skr get through the link: $(cat "$run/lget.out")"
  link_get_skr+=("$(cat "$run/lget.sec")")
  say "run $r: link get   skr $(cat "$run/lget.sec") s, plain $(plain_field lbody seconds) s" \
    "($(plain_field lbody bytes) bytes)"
  rm -rf "$dl"
done
fi
say "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---------------------------------------------------------------- figures

# Throughput of both is the plain client's answer bytes (the same articles) over
# each one's wall time. skr's time is that of the whole process; the "own"
# figures use the seconds skr reports itself (from opening the list to the last
# decoded file, without start-up and the disconnect at the end). Decoded GB/s
# are the files' bytes over skr's wall time; CPU is user and system time of all
# skr's threads per decoded GB. The yEnc group's figures carry "yenc" in their names.
# The dd figures are the download directory's own write rate (a dd of as many
# bytes right after each skr get); the dd ratio is skr's decoded GB/s over it.
python3 - "$run/get-results" "$(cut -d' ' -f1 /proc/loadavg)" "$expected_bytes" <<EOF
import statistics, sys
results, load, decoded_bytes = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
sync_skr, sync_own, sync_plain = [${sync_skr[*]/%/,}], [${sync_own[*]/%/,}], [${sync_plain[*]/%/,}]
sync_rss = [${sync_rss[*]/%/,}]
rows = [l.split() for l in open(results)]
med = statistics.median
def line(name, value, unit):
    print(f"{name} {value:.4g} {unit}")
def timing(name, values, unit="s"):
    line(name, med(values), unit)
    line(name + ".min", min(values), unit)
    line(name + ".max", max(values), unit)
if sync_skr:
    timing("e2e_sync_skr_seconds", sync_skr)
    timing("e2e_sync_skr_own_seconds", sync_own)
    timing("e2e_sync_plain_seconds", sync_plain)
    line("e2e_sync_ratio", med(sync_skr) / med(sync_plain), "x")
    line("e2e_sync_own_ratio", med(sync_own) / med(sync_plain), "x")
gb = decoded_bytes / 1e9
for enc, prefix in (("uu", "e2e_get"), ("yenc", "e2e_get_yenc")):
    r = [x for x in rows if x[0] == enc]
    get_skr, get_own, get_plain = [float(x[1]) for x in r], [float(x[2]) for x in r], [float(x[3]) for x in r]
    mb = int(r[-1][4]) / 1e6
    timing(prefix + "_skr_MBps", [mb / s for s in get_skr], "MB/s")
    timing(prefix + "_skr_own_MBps", [mb / s for s in get_own], "MB/s")
    timing(prefix + "_plain_MBps", [mb / s for s in get_plain], "MB/s")
    timing(prefix + "_skr_decoded_GBps", [gb / s for s in get_skr], "GB/s")
    timing(prefix + "_skr_cpu_per_GB", [float(x[6]) / gb for x in r], "s/GB")
    # dd wrote whole MiB: its rate is of its own bytes.
    dd_gb = (decoded_bytes // 1048576) * 1048576 / 1e9
    timing(prefix + "_dd_GBps", [dd_gb / float(x[7]) for x in r], "GB/s")
    line(prefix + "_skr_dd_ratio", 100 * med([gb / float(x[1]) for x in r]) / med([dd_gb / float(x[7]) for x in r]), "%")
    line(prefix + "_ratio", 100 * med(get_plain) / med(get_skr), "%")
    line(prefix + "_own_ratio", 100 * med(get_plain) / med(get_own), "%")
    line(prefix + "_skr_peak_rss", max(int(x[5]) for x in r) / 1024, "MiB")
if sync_rss:
    line("e2e_sync_skr_peak_rss", max(sync_rss) / 1024, "MiB")
line("e2e_loadavg", load, "1")
EOF
[ "$link_repeat" -gt 0 ] || exit 0
python3 - "$(plain_field lbody bytes)" <<EOF
import statistics, sys
body_mb = int(sys.argv[1]) / 1e6
sync_plain, sync_skr, sync_zip = [${link_sync_plain[*]/%/,}], [${link_sync_skr[*]/%/,}], [${link_sync_zip[*]/%/,}]
get_plain, get_skr = [${link_get_plain[*]/%/,}], [${link_get_skr[*]/%/,}]
med = statistics.median
def line(name, value, unit):
    print(f"{name} {value:.4g} {unit}")
line("e2e_link_sync_skr_seconds", med(sync_skr), "s")
line("e2e_link_sync_zip_seconds", med(sync_zip), "s")
line("e2e_link_sync_plain_seconds", med(sync_plain), "s")
line("e2e_link_sync_ratio", med(sync_skr) / med(sync_plain), "x")
line("e2e_link_sync_zip_ratio", med(sync_zip) / med(sync_plain), "x")
line("e2e_link_get_skr_MBps", body_mb / med(get_skr), "MB/s")
line("e2e_link_get_plain_MBps", body_mb / med(get_plain), "MB/s")
line("e2e_link_get_ratio", 100 * med(get_plain) / med(get_skr), "%")
EOF
