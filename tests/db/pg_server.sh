#!/usr/bin/env bash
# A PostgreSQL server of the tests' own: pg_server.sh start DIR | stop DIR.
# The cluster lives in DIR/data and listens only on a Unix socket in DIR
# (port 54329), trusting local connections but for the role pwuser, which
# must give its password. Run as root (CI), the server runs as the
# unprivileged user postgres.
set -euo pipefail
cmd=$1 dir=$2
bin=$(pg_config --bindir)
[ -x "$bin/pg_ctl" ] || bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
case $cmd in
  start)
    if [ -f "$dir/data/postmaster.pid" ] && as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then exit 0; fi
    rm -rf "$dir" && mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 --auth=trust >"$dir/initdb.log" 2>&1
    {
      echo "local all pwuser scram-sha-256"
      echo "local all all trust"
    } | as_owner tee "$dir/data/pg_hba.conf" >/dev/null
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir -c listen_addresses= -p 54329 -c max_connections=200 -c fsync=off -c shared_buffers=64MB" start >/dev/null
    psql -h "$dir" -p 54329 -U postgres -d postgres -qAt \
      -c "CREATE ROLE pwuser LOGIN PASSWORD 'S3cret-pw!'" >/dev/null
    ;;
  stop)
    [ -d "$dir/data" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *) echo "usage: pg_server.sh start|stop DIR" >&2; exit 2 ;;
esac
