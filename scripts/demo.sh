#!/usr/bin/env bash
# The demo: a private test LAN (network namespaces) with simulated controllers of several types
# and the service inside it, reachable from this machine's own loopback and nowhere else.
#
#     sudo bash scripts/demo.sh [PORT]        # PORT: 11101 unless given, the next free one if taken
#
# It installs what is missing, builds the service and the console page, then prints the address to
# open in a browser on this machine and follows the service's log. Ctrl+C (or SIGTERM) stops it
# and removes everything it made: namespaces, relays, temporary files.
#
# What runs after the build is scripts/demo.py, with the test LAN package (tools/velmo_testlan)
# on the path.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $EUID -ne 0 ]]; then
    echo "scripts/demo.sh needs root: it creates network namespaces" >&2
    exit 1
fi
bash scripts/install-deps.sh
if [[ ! node_modules/.package-lock.json -nt package-lock.json ]]; then
    npm ci --no-audit --no-fund
fi
cmake --preset release >/dev/null
cmake --build --preset release --target VelmoWebSrv velmo_www

PYTHONPATH="$PWD/tools" exec /usr/bin/python3 scripts/demo.py "$@"
