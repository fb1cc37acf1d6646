#!/usr/bin/env bash
# The TLS policy as testssl.sh (Debian package testssl.sh, command testssl) sees it: protocols,
# cipher categories, the server's preferences and every suite offered per protocol, once with an
# ECDSA (P-256) and once with an RSA (2048) certificate, both throwaway.
#
# The service runs inside a private network namespace made for this run and testssl.sh reaches
# it on that namespace's loopback, so nothing listens on or leaves the host's interfaces. Needs
# root. Usage:
#   bash bench/tls_policy.sh [BINARY]     (the release build by default; build it first)
# A benchmark reports; it never fails a build.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/release/bin/VelmoWebSrv}")
[[ -x $binary ]] || { echo "build the release preset first" >&2; exit 2; }
command -v testssl >/dev/null || bash scripts/install-deps.sh bench >/dev/null

ns="vtlspolicy$$"
work=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

ip netns add "$ns"
ip -n "$ns" link set lo up
mkdir -p "$work/root"
subject=(-nodes -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "${subject[@]}" \
    -keyout "$work/ecdsa.key" -out "$work/ecdsa.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 "${subject[@]}" \
    -keyout "$work/rsa.key" -out "$work/rsa.pem" 2>/dev/null

for kind in ecdsa rsa; do
    ip netns exec "$ns" env VELMO_ROOT_DIR="$work/root" VELMO_TLS_CERT="$work/$kind.pem" \
        VELMO_TLS_KEY="$work/$kind.key" "$binary" 2>"$work/service-$kind.log" &
    pid=$!
    for _ in $(seq 100); do
        ip netns exec "$ns" bash -c 'exec 3<>/dev/tcp/127.0.0.1/11101' 2>/dev/null && break
        sleep 0.05
    done
    echo "===== $kind certificate"
    ip netns exec "$ns" timeout 300 testssl --quiet --color 0 --warnings off \
        --protocols --std --server-preference --cipher-per-proto 127.0.0.1:11101 || true
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
done
