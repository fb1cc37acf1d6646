#!/usr/bin/env bash
# Static-file throughput: /embed/frontPage.css with keep-alive at 64 connections, served by our
# service, by our service with user accounts on (every request carries Basic credentials), and by
# nginx (one worker per core, the same file); then over TLS, our service and nginx with the same
# certificate (made for this run); measured by wrk in one run.
#
# Both servers run inside a private network namespace made for this run and are reached on its
# loopback, so nothing listens on the host's interfaces. Needs root. Usage:
#   bash bench/http_static.sh [seconds]        (build the release preset first)
# VELMO_BINARY names another build of the service to measure.
# A benchmark reports figures; it never fails a build.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-10}
binary=${VELMO_BINARY:-build/release/bin/VelmoWebSrv}
[[ -x $binary ]] || { echo "build the release preset first" >&2; exit 2; }
bash scripts/install-deps.sh bench >/dev/null

ns="vbench$$"
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
    ip netns del "$ns-a" 2>/dev/null || true
    ip netns del "$ns-t" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

ip netns add "$ns"
ip -n "$ns" link set lo up

mkdir -p "$work/www" "$work/root"
cp embed/frontPage.css "$work/www/frontPage.css"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/server.key" -out "$work/server.pem" 2>/dev/null
cat > "$work/nginx.conf" <<CONF
user root;
worker_processes $(nproc);
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    include /etc/nginx/mime.types;
    keepalive_requests 1000000;
    client_body_temp_path $work/tmp;
    proxy_temp_path $work/tmp;
    fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp;
    scgi_temp_path $work/tmp;
    server {
        listen 127.0.0.1:8088;
        root $work/www;
    }
    server {
        listen 127.0.0.1:8443 ssl;
        ssl_certificate $work/server.pem;
        ssl_certificate_key $work/server.key;
        root $work/www;
    }
}
CONF
mkdir -p "$work/tmp"

ip netns exec "$ns" env VELMO_ROOT_DIR="$work/root" "$binary" 2>"$work/service.log" &
pids+=($!)
# The same service with accounts, on a namespace of its own (the port is fixed).
echo "bench password" | VELMO_USERS_FILE="$work/users" "$binary" --add-user bench >/dev/null
ip netns add "$ns-a"
ip -n "$ns-a" link set lo up
ip netns exec "$ns-a" env VELMO_ROOT_DIR="$work/root" VELMO_USERS_FILE="$work/users" \
    "$binary" 2>"$work/service-accounts.log" &
pids+=($!)
# The same service over TLS, on a namespace of its own.
ip netns add "$ns-t"
ip -n "$ns-t" link set lo up
ip netns exec "$ns-t" env VELMO_ROOT_DIR="$work/root" VELMO_TLS_CERT="$work/server.pem" \
    VELMO_TLS_KEY="$work/server.key" "$binary" 2>"$work/service-tls.log" &
pids+=($!)
ip netns exec "$ns" nginx -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)

wait_port() {
    for _ in $(seq 100); do
        ip netns exec "${2:-$ns}" bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "port $1 did not open" >&2
    return 1
}
wait_port 11101
wait_port 8088
wait_port 11101 "$ns-a"
wait_port 11101 "$ns-t"
wait_port 8443

# measure URL [namespace [wrk options...]]
measure() {
    local url=$1 where=${2:-$ns}
    shift 2 || shift $#
    ip netns exec "$where" wrk -t2 -c64 -d"${duration}s" --latency "$@" "$url" |
        tee "$work/wrk.out" >&2
    if grep -q "Non-2xx" "$work/wrk.out"; then
        echo "$url answered with errors" >&2
        exit 1
    fi
    awk '/Requests\/sec/ {print $2}' "$work/wrk.out"
}

echo "== VelmoWebSrv: http://127.0.0.1:11101/embed/frontPage.css" >&2
ours=$(measure http://127.0.0.1:11101/embed/frontPage.css)
echo "== VelmoWebSrv with accounts: the same URL with Basic credentials" >&2
credentials=$(printf '%s' "bench:bench password" | base64)
accounts=$(measure http://127.0.0.1:11101/embed/frontPage.css "$ns-a" \
    -H "Authorization: Basic $credentials")
echo "== nginx: http://127.0.0.1:8088/frontPage.css" >&2
theirs=$(measure http://127.0.0.1:8088/frontPage.css)
echo "== VelmoWebSrv over TLS: https://127.0.0.1:11101/embed/frontPage.css" >&2
ours_tls=$(measure https://127.0.0.1:11101/embed/frontPage.css "$ns-t")
echo "== nginx over TLS: https://127.0.0.1:8443/frontPage.css" >&2
theirs_tls=$(measure https://127.0.0.1:8443/frontPage.css)

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v a="$ours" -v u="$accounts" -v b="$theirs" -v s="$ours_tls" -v t="$theirs_tls" \
    'BEGIN { printf "VelmoWebSrv %.0f req/s, with accounts %.0f req/s (cost %.2fx), " \
                    "nginx %.0f req/s, ratio %.2f\n", a, u, a / u, b, a / b
             printf "https: VelmoWebSrv %.0f req/s, nginx %.0f req/s, ratio %.2f\n", s, t, s / t }'
