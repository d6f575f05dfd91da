# Sourced by the Wine tests that change what Wine holds (the registry, the
# locale, the trusted certificates) or run Wine inside a namespace: each runs on
# a copy of the fixture's prefix, and removes the copy when it ends, since a copy
# takes some 700 MB and a run makes many of them.
#   wine_prefix_copy <work folder>  copies $WINEPREFIX there and points WINEPREFIX at it
#   wine_prefix_drop                stops the copy's Wine and removes the copy
wine_prefix_copied=
wine_prefix_copy() {
  wine_prefix_copied=$1/prefix
  cp -a "$WINEPREFIX" "$wine_prefix_copied" || { rm -rf "$wine_prefix_copied"; return 1; }
  export WINEPREFIX=$wine_prefix_copied
}
wine_prefix_drop() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -n "$wine_prefix_copied" ] || return 0
  timeout 30 /usr/lib/wine/wineserver -w 2>/dev/null || true
  rm -rf "$wine_prefix_copied"
}
