#!/usr/bin/env bash
# Removes the installed copy of the current user: every installed version, the launcher
# and the desktop entry. The data folder (settings, trade history, caches) stays unless
# --purge is given.
set -euo pipefail
PREFIX=${VESKO_INSTALL_PREFIX:-$HOME/.local}
ROOT="$PREFIX/lib/vesko"
DATA_HOME=${XDG_DATA_HOME:-$HOME/.local/share}
if [ ! -f "$ROOT/.vesko-install" ]; then
  echo "no installed copy in $ROOT" >&2
  exit 1
fi
if [ -x "$ROOT/current/bin/vesko" ]; then
  "$ROOT/current/bin/vesko" --vesko-hook uninstall "$(basename "$(readlink "$ROOT/current")")" || true
fi
rm -rf "$ROOT"
if [ -L "$PREFIX/bin/vesko" ]; then rm -f "$PREFIX/bin/vesko"; fi
rm -f "$DATA_HOME/applications/com.vesko.overlay.desktop" "$DATA_HOME/dbus-1/services/com.vesko.overlay.service"
# The entry of earlier versions.
rm -f "$DATA_HOME/applications/vesko-auth-handler.desktop"
if [ "${1:-}" = "--purge" ]; then rm -rf "$DATA_HOME/com.vesko.overlay"; fi
echo "removed the installed copy from $ROOT"
