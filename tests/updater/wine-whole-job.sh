#!/usr/bin/env bash
# The Windows program's whole job in its real window, under Wine and Xvfb:
# MariaDB on port 3306 and an FTP server on port 21 in a network of their own,
# a program folder with the old Torvaquelim.exe, the button pressed and the
# closing message answered with the keyboard, the window closed; then the
# files and the rows checked.
#   wine-whole-job.sh <Atualizador.exe> <work folder> <screenshot.png> [option...]
# Options:
#   ftp=<kind>     the FTP server is that kind of tests/support/ftp-server.sh, not pyftpdlib
#   tls=<certificate>
#                  the FTP server requires TLS (without session reuse, which Wine never
#                  does) with that certificate of tests/support/test-certificates.sh
#                  (`server`, issued by the test CA, which is among the system's roots
#                  meanwhile; `selfsigned`): the run log must say every connection
#                  was encrypted, and whether the certificate verified
#   sha2           the program reaches MariaDB through the scripted front of
#                  tests/support/sha2_server.py on 127.0.0.2:3306, which takes only
#                  caching_sha2_password (full authentication) and relays to MariaDB with the
#                  password the program sealed: the stored password must be refused, the
#                  second one of the sequence taken
#   db-tls         MariaDB presents a certificate from the test CA (trusted by the system
#                  for the run) and requires secure transport: the program's login and
#                  script must go over TLS, the run log saying the certificate was verified
#   lose-session   the program's database session is killed once the window shows, before
#                  the click: the script must run on a new login
#   folder=<name>  the program folder's name (UTF-8), default "program"
#   hold=<what>:<ms>
#                  another program (ATUALIZADOR_HOLD_FILE, hold_file.exe) holds a file
#                  of the update without sharing its deletion: `program` Torvaquelim.exe
#                  from before the click until <ms> after it; `download` the downloaded
#                  program as it arrives, for <ms> (its first transfer is cut, so the
#                  file waits for the resume); `backup` the backup as it appears, for
#                  <ms>, while every transfer of the program is cut, so that the backup
#                  must go back. A hold shorter than the program's retries (10 s) must
#                  end in a job done and the wait in the run log; a longer one in the
#                  step's failure while the file is still held: the rename warning and
#                  nothing else done (program), or the box naming the backup (backup)
#   signed=<keys folder>
#                  the program was built with that folder's vendor.pub: the update is
#                  published as release 7 with its vendor.key by scripts/publish-update.sh,
#                  and the run log must show the release verified, both files matching
#                  it and the release recorded as installed
#   tls-memory     vsftpd offers TLS (certificate `server`) on port 2121, behind a relay
#                  on port 21 (tests/support/recording_relay.py); the program is started
#                  and its button pressed three times: the first job goes over TLS and
#                  atualizador.tls remembers the server; then, with the relay answering
#                  AUTH TLS with 500 as an attacker on the line would and a new update
#                  published, the second is refused (the error box, the program folder
#                  as it was, no login in clear, the run log saying why); the third,
#                  atualizador.tls deleted, takes the update in clear
#   locale=<locale>:<code page>
#                  Wine runs in that locale, and its ANSI code page (which follows the
#                  locale) must be that code page
# With ATUALIZADOR_WINDOW_TEXTS naming window_texts.exe, the texts of the window and
# of the closing message, and the window's icon, are recorded while the message
# shows, and checked.
# Needs root (for the network namespace), Wine's prefix and the X display of
# the wine fixture (WINEPREFIX, DISPLAY). Wine's sockets are made by its server,
# so the program runs on a copy of the prefix with a server of its own inside
# the namespace.
set -euo pipefail
if [ -z "${ATUALIZADOR_IN_NAMESPACE:-}" ]; then
  export ATUALIZADOR_IN_NAMESPACE=1
  exec unshare --net "$0" "$@"
fi
ip link set lo up

exe=$1 work=$2 screenshot=$3
shift 3
ftp_kind= tls= tls_memory= db_tls= front= lose_session= folder=program locale= acp= hold_what= hold_ms= keys=
for option; do
  case $option in
  ftp=*) ftp_kind=${option#ftp=} ;;
  tls=server | tls=selfsigned) tls=${option#tls=} ;;
  sha2) front=sha2 ;;
  db-tls) db_tls=1 ;;
  tls-memory) tls_memory=1 ftp_kind=vsftpd tls=server ;;
  lose-session) lose_session=1 ;;
  folder=*) folder=${option#folder=} ;;
  signed=*) keys=${option#signed=} ;;
  locale=*:*) locale=${option#locale=} acp=${locale#*:} locale=${locale%%:*} ;;
  hold=program:* | hold=download:* | hold=backup:*)
    hold_what=${option#hold=} hold_ms=${hold_what#*:} hold_what=${hold_what%%:*} ;;
  *) echo "wine-whole-job: unknown option $option" >&2; exit 2 ;;
  esac
done
support=$(cd "$(dirname "$0")/../support" && pwd)
. "$support/wine-prefix-copy.sh"


program=$work/$folder
rm -rf "$work"
mkdir -p "$program"
wine_prefix_copy "$work"
app_pid= holder_pid= relay_pid=
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$holder_pid" ] || kill "$holder_pid" 2>/dev/null || true
  [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null || true
  wine_prefix_drop
  "$support/sha2-server.sh" stop "$work/front" >/dev/null 2>&1 || true
  "$support/job-servers.sh" stop "$work" >/dev/null 2>&1 || true
  [ -z "$tls$db_tls" ] || "$support/test-certificates.sh" untrust "$work/certs" >/dev/null 2>&1 || true
}
trap cleanup EXIT
fail() { echo "wine-whole-job: $*" >&2; exit 1; }

if [ -n "$tls$db_tls" ]; then
  "$support/test-certificates.sh" make "$work/certs"
  "$support/test-certificates.sh" trust "$work/certs"
fi
[ -z "$db_tls" ] ||
  export MARIADB_OPTIONS="--ssl-cert=$work/certs/server.pem --ssl-key=$work/certs/server.key --require-secure-transport=ON"
"$support/job-servers.sh" start "$work" >/dev/null
[ -z "$tls" ] || export ATUALIZADOR_FTP_TLS_CERT=$work/certs/$tls ATUALIZADOR_FTP_TLS_REUSE=NO
if [ -n "$tls_memory" ]; then
  export ATUALIZADOR_FTP_TLS=offered
  "$support/job-servers.sh" ftp "$work" "$ftp_kind" 2121 >/dev/null
  mkdir "$work/relay"
  /usr/bin/python3 "$support/recording_relay.py" "$work/relay" ftp 2121 280 21 </dev/null >"$work/relay.log" 2>&1 &
  relay_pid=$!
  for _ in $(seq 100); do [ -e "$work/relay/ftp.port" ] && break; sleep 0.1; done
  [ -e "$work/relay/ftp.port" ] || fail "the relay did not start: $(cat "$work/relay.log")"
else
  [ -z "$ftp_kind" ] || "$support/job-servers.sh" ftp "$work" "$ftp_kind" >/dev/null
fi
sql() { mariadb --no-defaults -S "$(cat "$work/state/mariadb/socket")" -uatualizador_admin -N -B -e "$1"; }
sql "CREATE TABLE raduzu.t (id INT PRIMARY KEY, v VARCHAR(100))"
head -c 300000 /dev/urandom >"$work/ftp/public_html/sistema/Torvaquelim.exe"
printf "INSERT INTO t VALUES (1, 'A')\r\nINSERT INTO t VALUES (2, 'B')\r\n" >"$work/ftp/public_html/sistema/at.txt"
[ -z "$keys" ] || "$support/../../scripts/publish-update.sh" "$keys/vendor.key" 7 \
  "$work/ftp/public_html/sistema/Torvaquelim.exe" "$work/ftp/public_html/sistema/at.txt" >/dev/null

cp "$exe" "$program/Atualizador.exe"
printf 'localhost\r\n' >"$program/sys.txt"
if [ "$front" = sha2 ]; then
  "$support/sha2-server.sh" start "$work/front" --listen 127.0.0.2 --port 3306 --relay 127.0.0.1:3306
  printf '127.0.0.2\r\n' >"$program/sys.txt"
fi
printf 'the old program' >"$program/Torvaquelim.exe"

# Wine takes its locale, and with it the ANSI code page, from LC_ALL.
wine() { if [ -n "$locale" ]; then LC_ALL=$locale /usr/lib/wine/wine64 "$@"; else /usr/lib/wine/wine64 "$@"; fi; }
record_windows() {  # <main window id> <message id>
  xprop -id "$1" -notype -f _NET_WM_ICON 32x ' $0+\n' _NET_WM_ICON >"$work/icon.txt"
  wine "$ATUALIZADOR_WINDOW_TEXTS" </dev/null >>"$work/window-texts.txt" 2>>"$work/wine.log"
}
export -f wine record_windows
export locale work
[ -z "${ATUALIZADOR_WINDOW_TEXTS:-}" ] || export DRIVE_WINDOW_RECORD=record_windows

if [ -n "$lose_session" ]; then
  kill_program_sessions() {
    local kills
    kills=$(sql "SELECT CONCAT('KILL ', ID, ';') FROM information_schema.PROCESSLIST WHERE USER = 'root'")
    [ -n "$kills" ] || { echo "wine-whole-job: the program has no session to kill" >&2; return 1; }
    sql "$kills"
  }
  export -f kill_program_sessions sql
  export work
  export BEFORE_CLICK=kill_program_sessions
fi

/usr/lib/wine/wineserver -p </dev/null >"$work/wineserver.log" 2>&1
if [ -n "$acp" ]; then
  actual=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP </dev/null 2>/dev/null |
           tr -d '\r' | awk '$1 == "ACP" {print $3}')
  [ "$actual" = "$acp" ] || fail "Wine's ANSI code page is '$actual', not $acp (locale $locale)"
fi
# What the job must end in: the update done, the rename refused, or the backup
# left under its own name.
outcome=updated
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
if [ -n "$hold_what" ]; then
  start=()
  case $hold_what in
  program)
    held=$program/Torvaquelim.exe
    start=("$(windows_path "$work/clicked")")
    export AFTER_CLICK="touch '$work/clicked'"
    [ "$hold_ms" -le 10000 ] || outcome=refused ;;
  download)
    held=$program/Torvaquelim.exe.baixando
    echo "cut-once Torvaquelim.exe 50000" >"$work/behaviour" ;;
  backup)
    held=$program/Torvaquelim_*.exe
    echo "cut Torvaquelim.exe 50000" >"$work/behaviour"
    # The download's warning, the box naming the backup, the script's outcome.
    export CLOSING_MESSAGES=3
    [ "$hold_ms" -le 10000 ] || outcome=not-restored ;;
  esac
  wine "$ATUALIZADOR_HOLD_FILE" "$(windows_path "$held")" "$hold_ms" "$(windows_path "$work/held")" "${start[@]}" \
    </dev/null >"$work/holder.log" 2>&1 &
  holder_pid=$!
  if [ "$hold_what" = program ]; then
    for _ in $(seq 300); do [ -e "$work/held" ] && break; sleep 0.1; done
    [ -e "$work/held" ] || fail "the holder did not take Torvaquelim.exe"
  fi
fi

if [ -n "$tls_memory" ]; then
  log=$program/atualizador.log memory=$program/atualizador.tls sistema=$work/ftp/public_html/sistema
  refused="FTP: o servidor já usou TLS com este programa, a conexão sem criptografia foi recusada (Start SSL negotiation command failed.)"
  runs=0
  # One start of the program and one click, ended by the message captioned $1
  # (shot into $2); the run log's lines of this run are kept in $work/run<n>.log.
  click() {
    local from=0
    [ ! -e "$log" ] || from=$(stat -c %s "$log")
    runs=$((runs + 1))
    rm -f "$work/window-texts.txt"
    wine "$program/Atualizador.exe" </dev/null >"$work/wine-$runs.log" 2>&1 &
    app_pid=$!
    "$support/drive-window.sh" "$app_pid" "$2" "$1"
    app_pid=
    tail -c +$((from + 1)) "$log" >"$work/run$runs.log"
  }
  in_run() { grep -qF -- "$1" "$work/run$runs.log" || fail "run $runs: the run log lacks '$1': $(cat "$work/run$runs.log")"; }
  shown() {
    [ -z "${ATUALIZADOR_WINDOW_TEXTS:-}" ] || grep -qxF -- "child"$'\t'"1"$'\t'"$1" "$work/window-texts.txt" ||
      fail "run $runs: the message does not show '$1': $(cat "$work/window-texts.txt")"
  }
  # How many times the program sent $1 in clear through the relay (TLS bytes
  # run on into the next connection's first line).
  sent() { grep -acF -- "$1" "$work/relay/ftp.sent" || true; }
  updated() {  # <rows>
    cmp -s "$program/Torvaquelim.exe" "$sistema/Torvaquelim.exe" || fail "run $runs: new program differs"
    cmp -s "$program/at.txt" "$sistema/at.txt" || fail "run $runs: at.txt differs"
    rows=$(sql "SELECT CONCAT(id, '=', v) FROM raduzu.t ORDER BY id" | tr '\n' ' ')
    [ "$rows" = "$1" ] || fail "run $runs: rows: $rows"
  }
  # Every file of the program folder but the run log, with its digest.
  folder_state() { (cd "$program" && find . -type f ! -name atualizador.log -exec md5sum {} + | sort); }

  # Over TLS: the server remembered.
  click Atenção ""
  shown "Banco atualizado com sucesso!!!"
  updated "1=A 2=B "
  for connection in controle dados; do
    grep -F "conexão FTP $connection: criptografada, TLS 1." "$work/run1.log" | grep -qF "certificado verificado" ||
      fail "run 1: no verified encrypted $connection connection: $(cat "$work/run1.log")"
  done
  grep -qx "localhost 21" "$memory" || fail "run 1: the server is not remembered: $(cat "$memory" 2>&1)"
  [ "$(sent "USER kolde418")" = 0 ] || fail "run 1: a login in clear"

  # AUTH TLS answered with 500 and a new update published: refused.
  touch "$work/relay/ftp.refuse-auth"
  head -c 200000 /dev/urandom >"$sistema/Torvaquelim.exe"
  printf "INSERT INTO t VALUES (3, 'C')\r\nINSERT INTO t VALUES (4, 'D')\r\n" >"$sistema/at.txt"
  auths=$(sent "AUTH TLS") before=$(folder_state)
  click "ATUALIZADOR DO SISTEMA" "$screenshot"
  shown "Start SSL negotiation command failed."
  in_run "mensagem: Start SSL negotiation command failed."
  in_run "conexão FTP controle: sem criptografia (AUTH TLS: 500 "
  in_run "$refused"
  [ "$(folder_state)" = "$before" ] || fail "run 2: the program folder changed: $(folder_state)"
  rows=$(sql "SELECT CONCAT(id, '=', v) FROM raduzu.t ORDER BY id" | tr '\n' ' ')
  [ "$rows" = "1=A 2=B " ] || fail "run 2: the script ran: $rows"
  [ "$(sent "AUTH TLS")" -gt "$auths" ] || fail "run 2: no AUTH through the relay"
  [ "$(sent "USER kolde418")" = 0 ] || fail "run 2: a login went in clear"

  # The memory deleted: the same server taken in clear.
  rm "$memory"
  click Atenção ""
  shown "Banco atualizado com sucesso!!!"
  updated "1=A 2=B 3=C 4=D "
  in_run "conexão FTP controle: sem criptografia (AUTH TLS: 500 "
  ! grep -q "conexão FTP .*: criptografada" "$work/run3.log" || fail "run 3: an encrypted connection: $(cat "$work/run3.log")"
  [ "$(grep -cF -- "$refused" "$log")" = 1 ] || fail "the refusal logged other than once: $(cat "$log")"
  [ "$(sent "USER kolde418")" -gt 0 ] || fail "run 3: no login through the relay"
  [ ! -e "$memory" ] || fail "run 3: a server remembered after a job in clear: $(cat "$memory")"
  echo "wine-whole-job: vsftpd over TLS remembered; AUTH TLS refused: the box, the folder as it was; forgotten: updated in clear"
  exit 0
fi

wine "$program/Atualizador.exe" </dev/null >"$work/wine.log" 2>&1 &
app_pid=$!
"$support/drive-window.sh" "$app_pid" "$screenshot"
app_pid=
log=$program/atualizador.log
# A line of the run log, by its fixed start.
logged() { grep -qF -- "$1" "$log" || fail "the run log lacks '$1': $(cat "$log")"; }
if [ -n "$hold_what" ]; then
  [ -e "$work/held" ] || fail "the holder never held $held"
  held_text="arquivo $(windows_path "$held") em uso por outro programa: "
  if [ "$outcome" = updated ]; then
    logged "${held_text}aguardou "
  else
    # The step gave up while the file was still held.
    kill -0 "$holder_pid" 2>/dev/null || fail "the holder let go before the step gave up"
  fi
fi
if [ "$outcome" = refused ]; then
  logged "$held_text"
  grep -F -- "$held_text" "$log" | grep -q "(erro 32), tentado por " || fail "no failed wait in the log: $(cat "$log")"
  logged "mensagem: Não é possível renomear o arquivo. Verifique se há alguém utilizando o sistema"
  [ "$(cat "$program/Torvaquelim.exe")" = "the old program" ] || fail "the old program is not in place"
  left=$(cd "$program" && ls | grep -vxE 'Atualizador.exe|sys.txt|atualizador.log|atualizador.tls|atualizador.versao|Torvaquelim.exe' || true)
  [ -z "$left" ] || fail "the refused step left files: $left"
  rows=$(sql "SELECT COUNT(*) FROM raduzu.t")
  [ "$rows" = 0 ] || fail "the script ran: $rows rows"
  echo "wine-whole-job: Torvaquelim.exe held for ${hold_ms} ms: the rename warning, the old program in place"
  exit 0
fi

backup=$(cd "$program" && ls Torvaquelim_*.exe 2>/dev/null || true)
[[ "$backup" =~ ^Torvaquelim_[0-9]{8}_[0-9]{6}\.exe$ ]] || fail "no backup: $(ls "$program")"
[ "$(cat "$program/$backup")" = "the old program" ] || fail "the backup does not hold the old program"
restore_text="Não foi possível devolver o programa ao seu nome. O programa está no arquivo $(windows_path "$program/$backup"): renomeie este arquivo para Torvaquelim.exe"
if [ "$outcome" = not-restored ]; then
  [ ! -e "$program/Torvaquelim.exe" ] || fail "a program under the managed name"
  logged "mensagem: $restore_text"
  logged "arquivo $(windows_path "$program/$backup") em uso por outro programa: "
else
  cmp -s "$program/Torvaquelim.exe" "$work/ftp/public_html/sistema/Torvaquelim.exe" || fail "new program differs"
fi
cmp -s "$program/at.txt" "$work/ftp/public_html/sistema/at.txt" || fail "at.txt differs"
if [ -n "$keys" ]; then
  logged "assinatura de versao.txt (versao.txt.sig): verificada"
  logged "versão 7 verificada"
  logged "Torvaquelim.exe confere com a descrição de versão"
  logged "at.txt confere com a descrição de versão"
  logged "versão 7 instalada"
  [ "$(tr -d '\r' <"$program/atualizador.versao")" = "release 7" ] || fail "the release not recorded"
fi
rows=$(sql "SELECT CONCAT(id, '=', v) FROM raduzu.t ORDER BY id" | tr '\n' ' ')
[ "$rows" = "1=A 2=B " ] || fail "rows: $rows"
if [ "$front" = sha2 ]; then
  logins=$(grep '^relay ' "$work/front/sha2/server.log" | head -2 | tr '\n' ' ')
  [ "$logins" = "relay root refused relay root ok " ] || fail "logins through the front: $logins"
fi
if [ -n "$db_tls" ]; then
  # Wine's SChannel speaks TLS 1.2 at most.
  logged "conexão com o banco de dados: criptografada, TLS 1.2, certificado verificado"
fi
if [ -n "$tls" ]; then
  verdict="certificado verificado"
  [ "$tls" = server ] || verdict="certificado não verificado: "
  for connection in controle dados; do
    grep -E "conexão FTP $connection: criptografada, TLS 1\.[23], " "$log" | grep -qF -- "$verdict" ||
      fail "no encrypted $connection connection with '$verdict' in the run log: $(cat "$log")"
  done
  ! grep "conexão FTP" "$log" | grep -q "sem criptografia" || fail "an FTP connection in clear: $(cat "$log")"
fi
if [ -n "${ATUALIZADOR_WINDOW_TEXTS:-}" ]; then
  # The texts as the system gives them to a reader, whatever the code page:
  # caption, labels (the hidden ones hold accented letters), button, message.
  tab=$'\t'
  shown=("top${tab}1${tab}Atenção" "child${tab}1${tab}Banco atualizado com sucesso!!!")
  [ "$outcome" != not-restored ] || shown+=("child${tab}1${tab}$restore_text")
  for line in "top${tab}1${tab}ATUALIZADOR DO SISTEMA" "child${tab}0${tab}Endereço Servidor" \
              "child${tab}0${tab}Usuário" "child${tab}1${tab}Lista dos arquivos " "child${tab}1${tab}ATUALIZAR SISTEMA" \
              "${shown[@]}"; do
    grep -qxF -- "$line" "$work/window-texts.txt" || fail "the windows do not show '$line': $(cat "$work/window-texts.txt")"
  done
  # The window's icon is the program's own: its navy and its green.
  navy=$(tr ',' '\n' <"$work/icon.txt" | grep -c '0xff1f3a93' || true)
  green=$(tr ',' '\n' <"$work/icon.txt" | grep -c '0xff2eb84b' || true)
  [ "$navy" -ge 100 ] && [ "$green" -ge 10 ] || fail "the window's icon is not the program's: $(head -c 200 "$work/icon.txt")"
fi
if [ "$outcome" = not-restored ]; then
  echo "wine-whole-job: the backup $backup held: the box names it, script run, rows: $rows"
else
  echo "wine-whole-job: ${ftp_kind:-pyftpdlib}${tls:+ over TLS ($tls)}: backup $backup, program and script downloaded, rows: $rows"
fi
