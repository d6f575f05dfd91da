#!/usr/bin/env bash
# Installs, from Debian's packages, what the demo or the tests need (run as root).
#   scripts/install.sh demo   compiler, CMake, zlib, OpenSSL, MariaDB and the FTP servers
#   scripts/install.sh test   all of that, plus GoogleTest, mingw-w64, Wine, Xvfb, clang (fuzzing), and
#                             Pure-FTPd and ProFTPD unpacked into build/ftp-servers
set -euo pipefail
mode=${1:-test}

packages=(g++ cmake ninja-build zlib1g-dev libssl-dev openssl mariadb-server mariadb-client python3-pyftpdlib vsftpd
          iproute2 util-linux ca-certificates)
case $mode in
demo) ;;
test) packages+=(libgtest-dev googletest g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 xvfb xdotool
                 imagemagick x11-utils locales osslsigncode python3-cryptography clang libclang-rt-14-dev lftp curl time
                 # what the unpacked Pure-FTPd and ProFTPD link with, beyond what the above brings
                 libsodium23 libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3) ;;
*) echo "usage: install.sh demo|test" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "install.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${packages[@]}"
# Pure-FTPd's and ProFTPD's packages conflict with vsftpd (each provides ftp-server):
# the tests run them unpacked in the build instead.
if [ "$mode" = test ]; then
  "$(dirname "$0")/../tests/support/unpacked-ftp-servers.sh" "$(cd "$(dirname "$0")/.." && pwd)/build/ftp-servers"
  # Wine takes its ANSI code page from the locale: the Windows tests run it
  # under Russian (1251) and Japanese (932) ones, which glibc must have.
  for locale in ru_RU ja_JP; do
    locale -a | grep -qx "${locale}.utf8" || localedef -i "$locale" -f UTF-8 "${locale}.UTF-8"
  done
fi
