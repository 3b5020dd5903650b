# shellcheck shell=bash
# A private Wine prefix for the scripts that run the Windows build under
# Wine, made fresh in a work directory and removed with it at exit. Sourced,
# not run:
#
#   source tests/wine-prefix.sh
#   wine_build_exe              # builds build/windows/varnel.exe into $exe
#   wine_prefix_enter "$work"   # the prefix's settings, the cleanup at exit
#   wine_prefix_boot            # creates the prefix
#   wine_prefix_temp ...        # optional: the Windows TEMP and TMP
#   wine_prefix_serve           # one Wine server for all the runs that follow
#
# With wine_keep_work set (to anything) the work directory is kept at exit
# and its name printed.

# Points Wine at a prefix in the directory $1 (which must exist), quietly and
# without a desktop, and arranges for the Wine server to be ended and $1 to
# be removed when the script exits.
wine_prefix_enter() {
  wine_work=$1
  export WINEPREFIX=$wine_work/prefix
  export WINEDEBUG=-all
  # No Mono and no Gecko, so the prefix comes up without offering to install
  # them, and no menu builder writing desktop entries into $HOME.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # No desktop: nothing may open a window, and a message falls back to the
  # console.
  unset DISPLAY WAYLAND_DISPLAY
  trap wine_prefix_cleanup EXIT
}

# Ends the Wine server of the prefix, waits for it, and removes the work
# directory (or names it, with wine_keep_work set).
wine_prefix_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [[ -n ${wine_keep_work:-} ]]; then
    echo "kept: $wine_work"
  else
    rm -rf "$wine_work"
  fi
}

# Creates the prefix and waits until Wine has finished with it; on a
# failure shows what wineboot said and exits.
wine_prefix_boot() {
  echo "== Initialising the Wine prefix"
  if ! wineboot -i </dev/null >"$wine_work/wineboot.log" 2>&1; then
    cat "$wine_work/wineboot.log" >&2
    exit 1
  fi
  wineserver -w
}

# Sets the Windows TEMP and TMP of the prefix's user to $2, a registry value
# of type $1 (REG_SZ, or REG_EXPAND_SZ to name an environment variable).
wine_prefix_temp() {
  local name
  for name in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$name" /t "$1" /d "$2" /f </dev/null >/dev/null
  done
}

# Waits for the changes to the prefix to settle, then starts one Wine server
# that stays for all the runs that follow instead of one started for every
# run.
wine_prefix_serve() {
  wineserver -w
  wineserver -p
}

# Builds the Windows program with the windows preset in the repository at
# $root and sets exe to its path.
wine_build_exe() {
  echo "== Building varnel.exe (preset windows)"
  (cd "$root" && cmake --preset windows >/dev/null && cmake --build --preset windows)
  exe=$root/build/windows/varnel.exe
}
