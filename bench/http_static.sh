#!/usr/bin/env bash
# Static-file throughput: /embed/frontPage.css with keep-alive at 64 connections, served by our
# service, by our service with user accounts on (every request carries Basic credentials), and by
# nginx (one worker per core, the same file), measured by wrk in one run.
#
# Both servers run inside a private network namespace made for this run and are reached on its
# loopback, so nothing listens on the host's interfaces. Needs root. Usage:
#   bash bench/http_static.sh [seconds]        (build the release preset first)
# With SCRAPE_EVERY=SECONDS the first service runs with VELMO_METRICS=on and is scraped at that
# interval while wrk runs, as a site's Prometheus would.
# A benchmark reports figures; it never fails a build.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-10}
binary=build/release/bin/VelmoWebSrv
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
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

ip netns add "$ns"
ip -n "$ns" link set lo up

mkdir -p "$work/www" "$work/root"
cp embed/frontPage.css "$work/www/frontPage.css"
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
}
CONF
mkdir -p "$work/tmp"

metrics=()
[[ -n ${SCRAPE_EVERY:-} ]] && metrics=(VELMO_METRICS=on)
ip netns exec "$ns" env VELMO_ROOT_DIR="$work/root" "${metrics[@]}" "$binary" \
    2>"$work/service.log" &
pids+=($!)
# The same service with accounts, on a namespace of its own (the port is fixed).
echo "bench password" | VELMO_USERS_FILE="$work/users" "$binary" --add-user bench >/dev/null
ip netns add "$ns-a"
ip -n "$ns-a" link set lo up
ip netns exec "$ns-a" env VELMO_ROOT_DIR="$work/root" VELMO_USERS_FILE="$work/users" \
    "$binary" 2>"$work/service-accounts.log" &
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
if [[ -n ${SCRAPE_EVERY:-} ]]; then
    (
        while sleep "$SCRAPE_EVERY"; do
            ip netns exec "$ns" curl -sf -o /dev/null http://127.0.0.1:11101/metrics &&
                echo >>"$work/scrapes"
        done
    ) &
    pids+=($!)
fi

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
if [[ -n ${SCRAPE_EVERY:-} ]]; then
    echo "scraped /metrics $(wc -l <"$work/scrapes" 2>/dev/null || echo 0) times so far" >&2
fi
echo "== VelmoWebSrv with accounts: the same URL with Basic credentials" >&2
credentials=$(printf '%s' "bench:bench password" | base64)
accounts=$(measure http://127.0.0.1:11101/embed/frontPage.css "$ns-a" \
    -H "Authorization: Basic $credentials")
echo "== nginx: http://127.0.0.1:8088/frontPage.css" >&2
theirs=$(measure http://127.0.0.1:8088/frontPage.css)

awk -v a="$ours" -v u="$accounts" -v b="$theirs" \
    'BEGIN { printf "VelmoWebSrv %.0f req/s, with accounts %.0f req/s (cost %.2fx), " \
                    "nginx %.0f req/s, ratio %.2f\n", a, u, a / u, b, a / b }'
