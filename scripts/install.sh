#!/usr/bin/env bash
# Installs, from Debian's packages, what the demo or the tests need (run as root).
#   scripts/install.sh demo   compiler, CMake, zlib, MariaDB and the FTP servers
#   scripts/install.sh test   all of that, plus GoogleTest, mingw-w64, Wine and Xvfb
set -euo pipefail
mode=${1:-test}

packages=(g++ cmake ninja-build zlib1g-dev mariadb-server mariadb-client python3-pyftpdlib vsftpd
          iproute2 util-linux ca-certificates)
case $mode in
demo) ;;
test) packages+=(libgtest-dev googletest g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 xvfb xdotool
                 imagemagick lftp curl time) ;;
*) echo "usage: install.sh demo|test" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "install.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${packages[@]}"
