#!/usr/bin/env bash
# A private INN instance on loopback for tests.
#   inn-instance.sh start DIR PORT AUTHPORT USER PASSWORD   innd on PORT (no login), nnrpd on AUTHPORT (login)
#   inn-instance.sh stop DIR
# DIR must not exist yet (start) and is removed by stop. Needs root (the news user runs the servers).
set -euo pipefail
bin=/usr/lib/news/bin
cmd=$1 dir=$2

wait_port() {
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "inn-instance: port $1 does not answer" >&2
  return 1
}

if [ "$cmd" = start ]; then
  port=$3 authport=$4 user=$5 password=$6
  mkdir -p "$dir"/{etc,db,run,log,spool/articles,spool/overview,spool/incoming,spool/outgoing,spool/archive,tmp,http}
  cp -a /etc/news/. "$dir/etc/"
  conf="$dir/etc/inn.conf"
  grep -vE '^(path[a-z]*|port|nnrpdpostport|bindaddress|pathhost|maxartsize|localmaxartsize|domain|nnrpdloadlimit):' \
    /etc/news/inn.conf >"$conf"
  cat >>"$conf" <<CONF
domain: localdomain
pathhost: news.test.invalid
bindaddress: 127.0.0.1
port: $port
nnrpdpostport: $port
maxartsize: 0
localmaxartsize: 0
# Readers are served however loaded the machine is (a busy CI machine would get "400 load at ...").
nnrpdloadlimit: 0
pathnews: /usr/lib/news
pathbin: /usr/lib/news/bin
pathcontrol: /usr/lib/news/bin/control
pathfilter: /usr/lib/news/bin/filter
pathetc: $dir/etc
pathdb: $dir/db
pathrun: $dir/run
pathlog: $dir/log
pathspool: $dir/spool
patharticles: $dir/spool/articles
pathoverview: $dir/spool/overview
pathincoming: $dir/spool/incoming
pathoutgoing: $dir/spool/outgoing
patharchive: $dir/spool/archive
pathtmp: $dir/tmp
pathhttp: $dir/http
CONF
  now=$(date +%s)
  # innd needs its control and junk groups.
  printf '%s 0000000000 0000000001 %s\n' control n control.cancel n junk n alt.binaries.test y >"$dir/db/active"
  printf '%s %s news\n' control "$now" control.cancel "$now" junk "$now" alt.binaries.test "$now" >"$dir/db/active.times"
  : >"$dir/db/newsgroups"
  : >"$dir/db/history"
  chown -R news:news "$dir"
  INNCONF=$conf "$bin/makedbz" -i -o -s 10000 -f "$dir/db/history" >/dev/null
  printf '%s:%s\n' "$user" "$(openssl passwd -6 "$password")" >"$dir/etc/nntp.passwd"
  cat >"$dir/etc/readers-auth.conf" <<CONF
auth "local" {
    hosts: "localhost, 127.0.0.1, ::1, stdin"
    auth: "ckpasswd -f $dir/etc/nntp.passwd"
}
access "users" {
    users: "$user"
    newsgroups: "*"
    access: RPA
}
CONF
  chown -R news:news "$dir"
  chmod 640 "$dir/etc/nntp.passwd"
  INNCONF=$conf setsid setpriv --reuid=news --regid=news --init-groups "$bin/innd" -f \
    >"$dir/log/innd.out" 2>&1 </dev/null &
  echo $! >"$dir/innd.pid"
  wait_port "$port" || { cat "$dir/log/innd.out" "$dir/log/"*.err "$dir/log/news.notice" 2>/dev/null | tail -5 >&2; exit 1; }
  INNCONF=$conf setsid setpriv --reuid=news --regid=news --init-groups "$bin/nnrpd" -D -f -p "$authport" \
    -b 127.0.0.1 -c "$dir/etc/readers-auth.conf" >"$dir/log/nnrpd.out" 2>&1 </dev/null &
  echo $! >"$dir/nnrpd.pid"
  wait_port "$authport"
elif [ "$cmd" = stop ]; then
  conf="$dir/etc/inn.conf"
  if [ -f "$dir/nnrpd.pid" ]; then kill "$(cat "$dir/nnrpd.pid")" 2>/dev/null || true; fi
  if [ -f "$dir/innd.pid" ]; then
    pid=$(cat "$dir/innd.pid")
    INNCONF=$conf "$bin/ctlinnd" -t 10 shutdown test >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  fi
  rm -rf "$dir"
else
  echo "usage: $0 start DIR PORT AUTHPORT USER PASSWORD | stop DIR" >&2
  exit 2
fi
