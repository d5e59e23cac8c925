#!/usr/bin/env bash
# A PostgreSQL server of the tests' own: pg_server.sh start DIR | stop DIR | restart DIR,
# and a streaming hot standby of one: pg_server.sh standby PRIMARY_DIR DIR.
# DIR is where the tests reach it: a link to a private temporary folder
# that holds the cluster (data/) and the Unix socket (port 54329), outside
# the build, so that a server running as another user reaches it even
# when the clone sits in a private (0700) home. Local connections are
# trusted but for the role pwuser, which must give its password. Run as
# root (CI), the server runs as the unprivileged user postgres, which owns
# the folder. Each server can feed a standby (wal_level=replica, local
# replication connections trusted); a standby is a base backup of its
# primary (pg_basebackup -R) that streams from it over the primary's socket.
set -euo pipefail
cmd=$1 dir=${@: -1}
bin=$(pg_config --bindir)
[ -x "$bin/pg_ctl" ] || bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
stop() {
  local real
  real=$(readlink -f "$dir" 2>/dev/null || true)
  if [ -n "$real" ] && [ -d "$real/data" ]; then
    as_owner "$bin/pg_ctl" -D "$real/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  # Only a folder this script made goes with the link.
  if [ -L "$dir" ] && [ -n "$real" ] && [[ "$(basename "$real")" == combosale-pg.* ]]; then rm -rf "$real"; fi
  rm -rf "$dir"
}
# A private temporary folder behind the link DIR, owned by the server's user.
make_folder() {
  stop
  mkdir -p "$(dirname "$dir")"
  real=$(mktemp -d "${TMPDIR:-/tmp}/combosale-pg.XXXXXX")
  [ "$(id -u)" -eq 0 ] && chown postgres: "$real"
  ln -s "$real" "$dir"
}
# The cluster in $real/data started on its socket in $real (a standby needs
# at least its primary's max_connections), with the settings given.
run_server() {
  as_owner "$bin/pg_ctl" -D "$real/data" -l "$real/server.log" -w -t 60 \
    -o "-k $real -c listen_addresses= -p 54329 -c max_connections=200 -c fsync=off -c shared_buffers=64MB \
        -c wal_level=replica -c max_wal_senders=10 $*" start >/dev/null
}
case $cmd in
  start)
    if [ -f "$dir/data/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then exit 0; fi
    make_folder
    as_owner "$bin/initdb" -D "$real/data" -U postgres -E UTF8 --locale=C.UTF-8 --auth=trust >"$real/initdb.log" 2>&1
    {
      echo "local all pwuser scram-sha-256"
      echo "local all all trust"
      echo "local replication all trust"
    } | as_owner tee "$real/data/pg_hba.conf" >/dev/null
    run_server
    psql -h "$real" -p 54329 -U postgres -d postgres -qAt \
      -c "CREATE ROLE pwuser LOGIN PASSWORD 'S3cret-pw!'" >/dev/null
    ;;
  stop) stop ;;
  # The same cluster stopped and started again (its connections are cut).
  restart) as_owner "$bin/pg_ctl" -D "$(readlink -f "$dir")/data" -m fast -w -t 60 restart >/dev/null ;;
  # A hot standby of the server at PRIMARY_DIR, its roles and databases
  # as they are now, replaying what the primary writes from then on. Its
  # log names each connection, so one sees which runs it served. The copy
  # starts at once (a fast checkpoint, not a spread one of minutes).
  standby)
    make_folder
    as_owner "$bin/pg_basebackup" -h "$(readlink -f "$2")" -p 54329 -U postgres -D "$real/data" -R -X stream -c fast \
      >"$real/basebackup.log" 2>&1
    run_server -c log_connections=on
    ;;
  *) echo "usage: pg_server.sh start|stop|restart DIR | standby PRIMARY_DIR DIR" >&2; exit 2 ;;
esac
