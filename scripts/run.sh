#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the service in the foreground
# (console mode; Ctrl+C ends it). Settings come from the environment: VELMO_CLI_PASSWORD, and
# VELMO_ROOT_DIR, which defaults here to the build's www folder holding the console pages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[[ -d node_modules ]] || npm ci --no-audit --no-fund   # the console page's terminal
cmake --preset release >/dev/null
cmake --build --preset release --target VelmoWebSrv velmo_www
export VELMO_ROOT_DIR="${VELMO_ROOT_DIR:-$PWD/build/release/www}"
exec build/release/bin/VelmoWebSrv
