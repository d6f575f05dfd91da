#!/usr/bin/env bash
# Makes Pure-FTPd and ProFTPD runnable from a folder of the build, without
# installing them: Debian's FTP server packages conflict with each other (each
# provides ftp-server, so installing pure-ftpd would remove vsftpd), so their
# packages are downloaded and unpacked instead, once, and reused afterwards.
#   unpacked-ftp-servers.sh <folder>
# Their programs are then <folder>/usr/sbin/pure-ftpd, <folder>/usr/bin/pure-pw
# and <folder>/usr/sbin/proftpd, with ProFTPD's TLS module in
# <folder>/usr/lib/proftpd/mod_tls.so. Needs `apt-get update` to have run (as
# scripts/install.sh does), and the libraries the two programs link with
# (installed by `scripts/install.sh test`).
set -euo pipefail
folder=${1:-}
[ -n "$folder" ] || { echo "usage: unpacked-ftp-servers.sh <folder>" >&2; exit 2; }
programs=(usr/sbin/pure-ftpd usr/bin/pure-pw usr/sbin/proftpd usr/lib/proftpd/mod_tls.so)

unpacked() {
  local program
  for program in "${programs[@]}"; do [ -e "$folder/$program" ] || return 1; done
}

mkdir -p "$(dirname "$folder")"
# Two test runs may ask at once: one fetches, the other waits for it.
exec 9>"$folder.lock"
flock -w 600 9 || { echo "unpacked-ftp-servers: another fetch holds $folder.lock" >&2; exit 1; }
if ! unpacked; then
  staging=$(mktemp -d "$folder.XXXXXX")
  trap 'rm -rf "$staging"' EXIT
  # apt-get drops to its own user for downloads; that user must be able to write here.
  chmod 755 "$staging"
  if ! (cd "$staging" && apt-get download pure-ftpd proftpd-core proftpd-mod-crypto) >"$staging/download.log" 2>&1; then
    cat "$staging/download.log" >&2
    echo "unpacked-ftp-servers: apt-get download failed (has apt-get update run? scripts/install.sh does it)" >&2
    exit 1
  fi
  for deb in "$staging"/*.deb; do dpkg-deb -x "$deb" "$staging/tree"; done
  rm -rf "$folder"
  mv "$staging/tree" "$folder"
fi
unpacked || { echo "unpacked-ftp-servers: $folder lacks ${programs[*]}" >&2; exit 1; }

# A missing library shows here rather than as a server that never greets.
missing=$(ldd "$folder/usr/sbin/pure-ftpd" "$folder/usr/sbin/proftpd" "$folder/usr/lib/proftpd/mod_tls.so" |
          grep "not found" || true)
if [ -n "$missing" ]; then
  echo "unpacked-ftp-servers: libraries missing (scripts/install.sh test installs them):" >&2
  echo "$missing" >&2
  exit 1
fi
