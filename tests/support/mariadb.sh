#!/usr/bin/env bash
# Starts (or stops) the MariaDB server that the MySQL client and data-access
# tests log in to: a fresh data folder, loopback only, on a free port.
#   mariadb.sh start|stop <test-state folder>
# MARIADB_PORT=N in the environment asks for that port instead of a free one
# (the end-to-end tests run the server in a network of their own, on 3306);
# MARIADB_NAME names the folder (default mariadb: several servers side by side),
# MARIADB_OPTIONS adds server options (TLS certificates, for one).
# Files go to <state>/<name>/ (data/, the socket, pid, mariadbd.err); the port chosen is
# written to <state>/<name>/port.
#
# Accounts, each for both 'localhost' and '127.0.0.1':
#   atualizador_admin  no password, all privileges (set-up and clean-up only)
#   tester             password tester_pw (4.1 scramble), all privileges
#   old_user           password old_pw through mysql_old_password (pre-4.1
#                      scramble; accepted because secure_auth is off)
#   nopass_user        empty password, all privileges
#   ed_user            password ed_pw through ed25519, a method the client
#                      does not have (its login must fail with 2059)
# Tests create and drop their own databases, named after the test program.
set -euo pipefail
action=${1:-} state=${2:-}
[ -n "$action" ] && [ -n "$state" ] || { echo "usage: mariadb.sh start|stop <test-state folder>" >&2; exit 2; }
dir=$state/${MARIADB_NAME:-mariadb}
read -r -a extra_options <<<"${MARIADB_OPTIONS:-}"

source "$(cd "$(dirname "$0")" && pwd)/stop-pids.sh"

case $action in
start)
  stop_pids 300 "$dir/pid"
  rm -rf "$dir"
  mkdir -p "$dir"
  # A Unix socket path has a length limit; a deep build folder gets one in /tmp.
  sock=$dir/s.sock
  if [ ${#sock} -gt 100 ]; then sock=$(mktemp -d /tmp/atualizador-mariadb.XXXXXX)/s.sock; fi
  # Temporary tables of its own: servers of other test runs clean the shared /tmp.
  mkdir -p "$dir/tmp"
  mariadb-install-db --no-defaults --datadir="$dir/data" --auth-root-authentication-method=normal \
    --skip-test-db --user="$(id -un)" --tmpdir="$dir/tmp" >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log" >&2; exit 1; }

  # Several test runs share this machine: take a random free port, and another
  # one if the server finds it taken after all.
  started=
  for _ in $(seq 10); do
    port=${MARIADB_PORT:-$(( 20000 + RANDOM % 40000 ))}
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    : >"$dir/mariadbd.err"
    mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" --port="$port" \
      --bind-address=127.0.0.1 --user="$(id -un)" --pid-file="$dir/mariadbd.pid" --log-error="$dir/mariadbd.err" \
      --max-allowed-packet=1G --local-infile=1 --secure-auth=0 --skip-name-resolve \
      --innodb-buffer-pool-size=32M --innodb-log-file-size=16M "${extra_options[@]}" </dev/null >/dev/null 2>&1 &
    pid=$!
    echo "$pid" >"$dir/pid"
    for _ in $(seq 600); do
      if ! kill -0 "$pid" 2>/dev/null; then break; fi
      if mariadb --no-defaults -S "$sock" -uroot -e 'SELECT 1' >/dev/null 2>&1; then started=1; break; fi
      sleep 0.1
    done
    [ -n "$started" ] && break
    stop_pids 300 "$dir/pid"
    if [ -n "${MARIADB_PORT:-}" ] || ! grep -q -i "address already in use" "$dir/mariadbd.err"; then
      cat "$dir/mariadbd.err" >&2; exit 1
    fi
  done
  [ -n "$started" ] || { echo "mariadbd did not start" >&2; cat "$dir/mariadbd.err" >&2; exit 1; }

  old_hash=$(mariadb --no-defaults -S "$sock" -uroot -N -e "SELECT OLD_PASSWORD('old_pw')")
  sql="INSTALL SONAME 'auth_ed25519';"
  for host in localhost 127.0.0.1; do
    sql+="CREATE USER 'atualizador_admin'@'$host';
          GRANT ALL PRIVILEGES ON *.* TO 'atualizador_admin'@'$host' WITH GRANT OPTION;
          CREATE USER 'tester'@'$host' IDENTIFIED BY 'tester_pw';
          GRANT ALL PRIVILEGES ON *.* TO 'tester'@'$host';
          CREATE USER 'old_user'@'$host' IDENTIFIED VIA mysql_old_password USING '$old_hash';
          GRANT ALL PRIVILEGES ON *.* TO 'old_user'@'$host';
          CREATE USER 'nopass_user'@'$host';
          GRANT ALL PRIVILEGES ON *.* TO 'nopass_user'@'$host';
          CREATE USER 'ed_user'@'$host' IDENTIFIED VIA ed25519 USING PASSWORD('ed_pw');"
  done
  mariadb --no-defaults -S "$sock" -uroot -e "$sql FLUSH PRIVILEGES;"
  echo "$sock" >"$dir/socket"
  echo "$port" >"$dir/port"
  ;;
stop)
  stop_pids 300 "$dir/pid"
  ;;
*)
  echo "usage: mariadb.sh start|stop <test-state folder>" >&2
  exit 2
  ;;
esac
