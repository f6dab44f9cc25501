#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quorvel.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
scripts/build
if [ "$(uname -s)" != Darwin ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Quorvel needs a graphical display, and none is set (DISPLAY is empty)." >&2
  exit 1
fi
program=build/quorvel
[ "$(uname -s)" = Darwin ] && program=build/Quorvel.app/Contents/MacOS/Quorvel
exec "$program" "$@"
