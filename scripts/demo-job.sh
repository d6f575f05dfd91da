#!/usr/bin/env bash
# The demo's job, run by scripts/demo.sh inside a network namespace of its own.
#   demo-job.sh console|wine
set -euo pipefail
cd "$(dirname "$0")/.."
mode=$1
root=$(pwd)
ip link set lo up

work=$(mktemp -d /tmp/atualizador-demo.XXXXXX)
program=$work/program
mkdir -p "$program"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ $mode = console ] || WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
  tests/support/job-servers.sh stop "$work" >/dev/null 2>&1 || true
  # Everything worth seeing is printed below; a Wine prefix alone is some 700 MB.
  [ $mode = console ] || timeout 30 env WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A demo CA and a certificate it issues for localhost and 127.0.0.1, which
# MariaDB (ssl_cert, ssl_key) and vsftpd (TLS required, with session reuse)
# present. The console program finds the demo CA through SSL_CERT_FILE, set
# for its run alone, so its log says "certificado verificado"; nothing on the
# machine comes to trust it. Wine reads only the machine's own roots
# (/etc/ssl/certs), so under --wine the certificates are used unverified, as
# the default policy allows, and the log says why.
certs=$work/certs
mkdir -p "$certs"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$certs/ca.key" -subj "/O=Atualizador Demo/CN=Atualizador Demo CA" \
  -days 2 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -out "$certs/ca.pem" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -keyout "$certs/server.key" -subj "/O=Atualizador Demo/CN=localhost" \
  -out "$certs/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$certs/server.ext"
openssl x509 -req -in "$certs/server.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial -days 2 \
  -extfile "$certs/server.ext" -out "$certs/server.pem" 2>/dev/null

MARIADB_OPTIONS="--ssl-cert=$certs/server.pem --ssl-key=$certs/server.key" \
  tests/support/job-servers.sh start "$work" >/dev/null
# Wine's TLS never resumes a session, so under --wine vsftpd does not require
# data connections to resume the control connection's (Windows itself does).
reuse=YES
[ $mode = console ] || reuse=NO
ATUALIZADOR_FTP_TLS_CERT=$certs/server ATUALIZADOR_FTP_TLS_REUSE=$reuse tests/support/job-servers.sh ftp "$work" vsftpd
sql() { mariadb --no-defaults -S "$(cat "$work/state/mariadb/socket")" -uatualizador_admin -t -e "$1"; }

# The business program's database, and the update the server offers.
sql "CREATE TABLE raduzu.produtos (codigo INT PRIMARY KEY, descricao VARCHAR(60), preco DECIMAL(10,2));
     INSERT INTO raduzu.produtos VALUES (1, 'Caderno', 12.00), (2, 'Lápis', 1.50), (3, 'Borracha', 2.00)"
head -c 2000000 /dev/urandom >"$work/ftp/public_html/sistema/Torvaquelim.exe"
printf '%s\r\n' \
  "UPDATE produtos SET preco = preco * 1.10 WHERE codigo <= 2" \
  "INSERT INTO produtos VALUES (4, 'Caneta azul', 2.50)" \
  "ALTER TABLE produtos ADD COLUMN estoque INT NOT NULL DEFAULT 0" \
  "UPDATE produtos SET estoque = 100" >"$work/ftp/public_html/sistema/at.txt"
# The vendor publishes them as release 1, signed with the demo key the program
# was built with: versao.txt and versao.txt.sig beside the files.
scripts/publish-update.sh --days 30 build/demo-key/vendor.key 1 \
  "$work/ftp/public_html/sistema/Torvaquelim.exe" "$work/ftp/public_html/sistema/at.txt"

# The workstation's program folder.
printf 'localhost\r\n' >"$program/sys.txt"
printf 'raduzu\r\n' >"$program/banco.txt"
printf 'Torvaquelim, the version in use\r\n' >"$program/Torvaquelim.exe"

echo "== the script the server offers (at.txt):"
sed 's/\r$//; s/^/   /' "$work/ftp/public_html/sistema/at.txt"
echo "== the release description the server offers (versao.txt):"
sed 's/^/   /' "$work/ftp/public_html/sistema/versao.txt"
echo "== the database before:"
sql "SELECT * FROM raduzu.produtos"
echo "== the program folder before ($program, removed when the demo ends):"
ls -l "$program"

if [ $mode = console ]; then
  cp build/demo/updater/atualizador "$program/"
  echo "== the window's lines: one click, then close"
  printf 'click\nclose\n' | SSL_CERT_FILE=$certs/ca.pem "$program/atualizador" | sed 's/^/   /'
else
  cp build/demo-windows/updater/Atualizador.exe "$program/"
  export WINEPREFIX=$work/prefix WINEDEBUG=-all
  if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=:95
    Xvfb :95 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -e /tmp/.X11-unix/X95 ] && break; sleep 0.1; done
    headless=1
  fi
  echo "== making a Wine prefix (about 15 s the first time)"
  /usr/lib/wine/wine64 wineboot --init </dev/null >"$work/wineboot.log" 2>&1 || true
  /usr/lib/wine/wine64 "$program/Atualizador.exe" </dev/null >"$work/wine.log" 2>&1 &
  app=$!
  pids+=("$app")
  if [ -n "${headless:-}" ]; then
    mkdir -p "$root/build"
    if tests/support/drive-window.sh "$app" "$root/build/atualizador-demo.png"; then
      echo "== screenshot of the window with its closing message: $root/build/atualizador-demo.png"
    else
      echo "== the window did not end with the message of a finished job; the run log below says why"
    fi
  else
    echo "== Atualizador.exe is open on $DISPLAY: press ATUALIZAR SISTEMA, answer the message, close the window"
    wait "$app" || true
  fi
fi

echo "== the program folder after:"
ls -l "$program"
echo "== the run log, atualizador.log:"
cat "$program/atualizador.log"
echo "== the database after:"
sql "SELECT * FROM raduzu.produtos"
