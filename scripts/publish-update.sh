#!/usr/bin/env bash
# Publishes a signed release for a program built with ATUALIZADOR_UPDATE_KEY:
# writes versao.txt (the release number, the time of publication, the expiry
# when a lifetime is given, and the size and SHA-256 of each file) beside the
# files, and versao.txt.sig, its RSA SHA-256 signature; then checks the
# signature and every file's line with openssl before saying it is done.
#   scripts/publish-update.sh [--days N] [--published YYYY-MM-DDTHH:MM:SSZ] \
#     vendor.key 42 Torvaquelim.exe at.txt
# --days N: the release expires N days after publication (none by default).
# --published: the time of publication (UTC), now by default.
# Raise the release number with each publication; put versao.txt,
# versao.txt.sig and the files together in the update folder.
set -euo pipefail
usage() {
  echo "usage: scripts/publish-update.sh [--days N] [--published TIME] PRIVATE-KEY RELEASE FILE..." >&2
  exit 2
}
days="" published=""
while [ $# -gt 0 ]; do
  case $1 in
  --days) [ $# -ge 2 ] || usage; days=$2; shift 2 ;;
  --published) [ $# -ge 2 ] || usage; published=$2; shift 2 ;;
  --) shift; break ;;
  -*) usage ;;
  *) break ;;
  esac
done
[ $# -ge 3 ] || usage
key=$1 release=$2
shift 2
[[ $release =~ ^[0-9]{1,15}$ ]] || { echo "the release must be a whole number" >&2; exit 2; }
[ -z "$days" ] || [[ $days =~ ^[0-9]{1,5}$ ]] || { echo "--days takes a whole number of days" >&2; exit 2; }
if [ -z "$published" ]; then
  published=$(date -u +%Y-%m-%dT%H:%M:%SZ)
fi
[[ $published =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$ ]] ||
  { echo "--published takes YYYY-MM-DDTHH:MM:SSZ" >&2; exit 2; }
folder=$(dirname "$1")
for file in "$@"; do
  [ -f "$file" ] || { echo "no such file: $file" >&2; exit 2; }
  [ "$(dirname "$file")" = "$folder" ] || { echo "every file must be in one folder" >&2; exit 2; }
done
description=$folder/versao.txt
public=$(mktemp)
trap 'rm -f "$public"' EXIT
openssl pkey -in "$key" -pubout -out "$public"
{
  echo "release $release"
  echo "published $published"
  if [ -n "$days" ]; then
    epoch=$(date -u -d "$published" +%s)
    echo "expires $(date -u -d "@$((epoch + days * 86400))" +%Y-%m-%dT%H:%M:%SZ)"
  fi
  for file in "$@"; do
    size=$(wc -c <"$file" | tr -d ' ')
    sha=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
    echo "file $(basename "$file") $size $sha"
  done
} >"$description.new"
mv "$description.new" "$description"
openssl dgst -sha256 -sign "$key" -out "$description.sig" "$description"
openssl dgst -sha256 -verify "$public" -signature "$description.sig" "$description" >/dev/null
for file in "$@"; do
  line=$(grep "^file $(basename "$file") " "$description")
  [ "${line##* }" = "$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)" ] ||
    { echo "the line of $file does not match it" >&2; exit 1; }
done
echo "published: release $release in $description (signed: $description.sig)"
