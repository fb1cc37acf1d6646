#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the service in the foreground
# (console mode; Ctrl+C ends it). Settings come from the environment: VELMO_CLI_PASSWORD,
# VELMO_ROOT_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target VelmoWebSrv
exec build/release/bin/VelmoWebSrv
