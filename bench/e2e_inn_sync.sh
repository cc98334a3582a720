#!/usr/bin/env bash
# "skr sync" of a group of 20,000 articles against INN (a private instance on
# loopback, tests/support/inn-instance.sh), next to a plain client that fetches
# the four answers skr needs for it (Message-ID, Lines, Subject and From over
# the whole group): once with "XHDR Lines", which INN answers by reading every
# article, and once with "XHDR :lines", which it answers from its overview.
# Prints "name value unit" lines on stdout (medians of the repeats, ratios);
# progress on stderr. Without INN or root it says so on stderr and prints nothing.
#
#   bench/e2e_inn_sync.sh BUILD_DIR
#
#   E2E_INN_ARTICLES (20000)  E2E_REPEAT (3)
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
count=${E2E_INN_ARTICLES:-20000}
repeat=${E2E_REPEAT:-3}
say() { echo "e2e_inn_sync: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}

if [ "$(id -u)" -ne 0 ] || [ ! -x /usr/lib/news/bin/innd ]; then
  say "skipped: needs root and INN (tests/support/deps-inn.sh installs it)"
  exit 0
fi
skr=$build/skr
gen=$build/bench/e2e_spool_gen
plain=$build/bench/plain_nntp_client
for p in "$skr" "$gen" "$plain"; do
  [ -x "$p" ] || fail "$p is missing; build first (./skerry.sh build)"
done

group=alt.binaries.skerry.inn
work=$build/e2e-inn
spool=$work/spool
run=$work/run
home=$work/home
inn=/tmp/skerry-bench-inn-$$
mkdir -p "$work" "$run"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
authport=$(free_port)
cleanup() { "$root/tests/support/inn-instance.sh" stop "$inn" >/dev/null 2>&1 || true; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The articles: the headers of the sync benchmark's corpus, written once.
stamp="inn=$count v1"
if [ "$(cat "$spool/.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$spool"
  "$gen" "$spool" "$group" "$count" alt.binaries.skerry.none 0 1 2 >/dev/null || fail "the spool generator failed"
  echo "$stamp" >"$spool/.stamp"
fi

"$root/tests/support/inn-instance.sh" start "$inn" "$port" "$authport" bench bench-pw >/dev/null ||
  fail "INN did not start"
INNCONF=$inn/etc/inn.conf /usr/lib/news/bin/ctlinnd -s newgroup "$group" y news || fail "ctlinnd newgroup"

# Fed to innd in streaming mode (TAKETHIS, pipelined), dated now: INN refuses old posts.
say "feeding $count articles to INN on port $port"
t0=$EPOCHREALTIME
python3 - "$port" "$spool/$group" "$count" <<'EOF' || fail "feeding INN failed"
import email.utils, socket, sys, threading
port, folder, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
s = socket.create_connection(("127.0.0.1", port))
f = s.makefile("rb")
def line():
    return f.readline().decode("latin-1").rstrip("\r\n")
if not line().startswith("2"):
    sys.exit("no greeting")
s.sendall(b"MODE STREAM\r\n")
if not line().startswith("203"):
    sys.exit("no streaming")
refused = []
def read_answers():
    for _ in range(count):
        a = line()
        if not a.startswith("239"):
            refused.append(a)
reader = threading.Thread(target=read_answers)
reader.start()
date = email.utils.formatdate(usegmt=True).encode()
batch = []
for n in range(1, count + 1):
    text = open(f"{folder}/{n}", "rb").read()
    head, _, body = text.partition(b"\r\n\r\n")
    lines, mid = [], b""
    for h in head.split(b"\r\n"):
        if h.lower().startswith(b"date:"):
            h = b"Date: " + date
        if h.lower().startswith(b"message-id:"):
            mid = h.split(b":", 1)[1].strip()
        lines.append(h)
    article = b"\r\n".join(lines) + b"\r\n\r\n" + body
    article = b"\r\n".join(b"." + l if l.startswith(b".") else l for l in article.split(b"\r\n"))
    if not article.endswith(b"\r\n"):
        article += b"\r\n"
    batch.append(b"TAKETHIS " + mid + b"\r\n" + article + b".\r\n")
    if len(batch) == 500:
        s.sendall(b"".join(batch))
        batch = []
s.sendall(b"".join(batch))
reader.join()
if refused:
    sys.exit(f"{len(refused)} refused, first: {refused[0]}")
s.sendall(b"QUIT\r\n")
EOF
say "fed in $(python3 -c "print(f'{$EPOCHREALTIME - $t0:.1f}')") s"

run_plain() {  # run_plain NAME HEADERS: stdout "seconds S bytes B answers N" in $run/NAME.out
  "$plain" xhdr "$port" "$group" "$2" >"$run/$1.out" || fail "plain_nntp_client xhdr $2 failed"
}
plain_field() { awk -v k="$2" '{ for (i = 1; i < NF; i += 2) if ($i == k) print $(i + 1) }' "$run/$1.out"; }
json_field() {
  python3 -c '
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.startswith("{")]
print(rows[-1][sys.argv[2]])' "$1" "$2"
}

# A fresh program directory each time (the first sync of the group): one server,
# the group with the "From" column (Message-ID, the line counts, Subject, From).
skr_sync() {
  rm -rf "$home"
  mkdir -p "$home"
  printf '[S\\INN]\nHost=127.0.0.1\nPort=%s\nMaxConn=4\nIntFlags=2\n\n[N\\%s]\nFlags=8E340000\nDecodeDir=%s/dl/\n\n' \
    "$port" "$group" "$work" >"$home/SKR.ini"
  local t0=$EPOCHREALTIME
  SKERRY_HOME=$home XDG_CONFIG_HOME=$work/config "$skr" sync --quiet --timeout 600 "$group" >"$run/sync.out" \
    2>"$run/sync.err" || {
    cat "$run/sync.out" "$run/sync.err" >&2
    fail "skr sync failed"
  }
  python3 -c "print(f'{$EPOCHREALTIME - $t0:.3f}')" >"$run/sync.sec"
  [ "$(json_field "$run/sync.out" articles)" = "$count" ] ||
    fail "skr sync found $(json_field "$run/sync.out" articles) articles, not $count"
}

plain_lines=() plain_meta=() skr_times=()
for r in $(seq "$repeat"); do
  run_plain lines Message-ID,Lines,Subject,From
  run_plain meta Message-ID,:lines,Subject,From
  skr_sync
  plain_lines+=("$(plain_field lines seconds)")
  plain_meta+=("$(plain_field meta seconds)")
  skr_times+=("$(cat "$run/sync.sec")")
  say "run $r: skr sync $(cat "$run/sync.sec") s, plain with Lines $(plain_field lines seconds) s," \
    "plain with :lines $(plain_field meta seconds) s"
done

python3 - <<EOF
import statistics
skr, lines, meta = [${skr_times[*]/%/,}], [${plain_lines[*]/%/,}], [${plain_meta[*]/%/,}]
med = statistics.median
def line(name, value, unit):
    print(f"{name} {value:.4g} {unit}")
line("e2e_inn_sync_skr_seconds", med(skr), "s")
line("e2e_inn_sync_plain_seconds", med(lines), "s")
line("e2e_inn_sync_plain_meta_seconds", med(meta), "s")
line("e2e_inn_sync_ratio", med(skr) / med(lines), "x")
line("e2e_inn_sync_meta_ratio", med(skr) / med(meta), "x")
EOF
