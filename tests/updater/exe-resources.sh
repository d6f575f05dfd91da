#!/usr/bin/env bash
# Reads Atualizador.exe's resources back with the mingw binutils and checks
# them: the manifest (asInvoker, Windows 7 to 11, common controls 6, DPI
# awareness), the version information (the project's version, Portuguese,
# Atualizador.exe) and the icon in three sizes. Then checks that no library of
# the program calls an ANSI (A-suffixed) Windows function: text and paths go
# to the system through the wide functions only.
#   exe-resources.sh <Atualizador.exe> <project version x.y.z> <static library>...
set -euo pipefail
exe=$1 version=$2
shift 2
fail() { echo "exe-resources: $*" >&2; exit 1; }

rc=$(x86_64-w64-mingw32-windres -J coff -O rc -i "$exe" | grep -v '^  0x')
has() { grep -qF -- "$1" <<<"$rc" || fail "missing in the resources: $1"; }

# The manifest, as resource 1 of type 24 (RT_MANIFEST); windres prints it as
# C-like string pieces, joined here back into the XML text.
has '1 24 /* RT_MANIFEST */'
manifest=$(sed -n '/RT_MANIFEST/,/^END/p' <<<"$rc" | python3 -c '
import re, sys
pieces = re.findall(r"^\s*\"(.*)\"\s*$", sys.stdin.read(), re.M)
print("".join(pieces).replace("\"\"", "\"").replace("\\n", "\n"))')
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parseString(sys.stdin.read())' <<<"$manifest" ||
  fail "the manifest is not well-formed XML"
in_manifest() { grep -qF -- "$1" <<<"$manifest" || fail "missing in the manifest: $1"; }
in_manifest '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>'
for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
          1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  in_manifest "<supportedOS Id=\"{$os}\"/>"
done
in_manifest 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df"'
in_manifest '>true</dpiAware>'
in_manifest '>PerMonitorV2, System</dpiAwareness>'

# The version information.
commas=$(tr . , <<<"$version")
has " FILEVERSION ${commas//,/, }, 0"
has " PRODUCTVERSION ${commas//,/, }, 0"
has 'BLOCK "041604E4"'
has 'VALUE "FileVersion", "'"$version"'.0"'
has 'VALUE "ProductVersion", "'"$version"'.0"'
has 'VALUE "OriginalFilename", "Atualizador.exe"'
has 'VALUE "FileDescription", "Atualizador do sistema Torvaquelim"'
has 'VALUE "Translation", 0x416, 1252'

# The icon: group 1 with the 16, 32 and 48 pixel images in 32-bit colour.
has '1 14 /* RT_GROUP_ICON */'
for size in '\020' '\040' '\060'; do has "\"$size$size\\000\\000\", 1, 32,"; done

# No ANSI calls: the program's libraries import no A-suffixed function, and
# the exe imports none from the window, drawing or internet libraries.
for lib in "$@"; do
  ansi=$(x86_64-w64-mingw32-nm -u "$lib" | grep -E '__imp_[A-Za-z0-9_]+A$' || true)
  [ -z "$ansi" ] || fail "$(basename "$lib") calls ANSI functions: $(echo $ansi)"
done
ansi=$(x86_64-w64-mingw32-objdump -p "$exe" |
       awk '/DLL Name:/{dll=toupper($3)} dll ~ /^(USER32|GDI32|WININET|COMCTL32)\.DLL$/ && $NF ~ /^[A-Za-z0-9_]+A$/ {print dll ":" $NF}')
[ -z "$ansi" ] || fail "Atualizador.exe imports ANSI functions: $(echo $ansi)"
echo "exe-resources: manifest, version $version, icon and wide calls as they should be"
