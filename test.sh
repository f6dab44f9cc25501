#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (window tests under Xvfb).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
scripts/build
ctest_cmd=(ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 900)
if [ "$(uname -s)" != Darwin ] && [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24" "${ctest_cmd[@]}" "$@"
fi
exec "${ctest_cmd[@]}" "$@"
