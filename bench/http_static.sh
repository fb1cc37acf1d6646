#!/usr/bin/env bash
# Static-file throughput: /embed/frontPage.css with keep-alive at 64 connections, served by our
# service, by our service with user accounts on (every request carries Basic credentials), and by
# nginx (one worker per core, the same file); then over TLS, our service and nginx with the same
# certificate (made for this run); measured by wrk in one run. The servers take turns in ROUNDS
# rounds (5 unless set) of SECONDS/ROUNDS each, and each figure is the median of its rounds, so
# that load from elsewhere on the machine falls on all of them alike.
#
# Both servers run inside a private network namespace made for this run and are reached on its
# loopback, so nothing listens on the host's interfaces. Needs root. Usage:
#   bash bench/http_static.sh [seconds]        (build the release preset first)
# VELMO_BINARY names another build of the service to measure. With SCRAPE_EVERY=SECONDS the
# first service runs with VELMO_METRICS=on and is scraped at that interval while wrk runs, as a
# site's Prometheus would.
# A benchmark reports figures; it never fails a build.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-5}
duration=$(( (${1:-10} + rounds - 1) / rounds ))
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

metrics=()
[[ -n ${SCRAPE_EVERY:-} ]] && metrics=(VELMO_METRICS=on)
ip netns exec "$ns" env VELMO_ROOT_DIR="$work/root" "${metrics[@]}" "$binary" \
    2>"$work/service.log" &
pids+=($!)
plain_pid=$!
# The same service with accounts, on a namespace of its own (the port is fixed).
echo "bench password" | VELMO_USERS_FILE="$work/users" "$binary" --add-user bench >/dev/null
ip netns add "$ns-a"
ip -n "$ns-a" link set lo up
ip netns exec "$ns-a" env VELMO_ROOT_DIR="$work/root" VELMO_USERS_FILE="$work/users" \
    "$binary" 2>"$work/service-accounts.log" &
pids+=($!)
accounts_pid=$!
# The same service over TLS, on a namespace of its own.
ip netns add "$ns-t"
ip -n "$ns-t" link set lo up
ip netns exec "$ns-t" env VELMO_ROOT_DIR="$work/root" VELMO_TLS_CERT="$work/server.pem" \
    VELMO_TLS_KEY="$work/server.key" "$binary" 2>"$work/service-tls.log" &
pids+=($!)
tls_pid=$!
ip netns exec "$ns" nginx -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)
nginx_pid=$!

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
if [[ -n ${SCRAPE_EVERY:-} ]]; then
    (
        while sleep "$SCRAPE_EVERY"; do
            ip netns exec "$ns" curl -sf -o /dev/null http://127.0.0.1:11101/metrics &&
                echo >>"$work/scrapes"
        done
    ) &
    pids+=($!)
fi

# CPU ticks used so far by a process and its children (nginx's workers).
cpu_ticks() {
    local total=0 pid
    for pid in "$1" $(pgrep -P "$1"); do
        total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
    done
    echo "$total"
}

# measure PID URL [namespace [wrk options...]]: "requests/s:requests per CPU second" of the
# server PID (its children included). The second figure holds up when other work shares the
# machine's cores, where requests per second fall with whatever else runs.
measure() {
    local pid=$1 url=$2 where=${3:-$ns} before after
    shift 3 || shift $#
    before=$(cpu_ticks "$pid")
    ip netns exec "$where" wrk -t2 -c64 -d"${duration}s" --latency "$@" "$url" |
        tee "$work/wrk.out" >&2
    after=$(cpu_ticks "$pid")
    if grep -q "Non-2xx" "$work/wrk.out"; then
        echo "$url answered with errors" >&2
        exit 1
    fi
    awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" \
        '/Requests\/sec/ {rps = $2} / requests in / {n = $1}
         END {printf "%s:%.0f\n", rps, (ticks > 0 ? n * hz / ticks : 0)}' "$work/wrk.out"
}

credentials=$(printf '%s' "bench:bench password" | base64)
declare -A runs
for round in $(seq "$rounds"); do
    echo "== round $round: VelmoWebSrv, with accounts, nginx; over TLS VelmoWebSrv, nginx" >&2
    runs[ours]+=" $(measure "$plain_pid" http://127.0.0.1:11101/embed/frontPage.css)"
    runs[accounts]+=" $(measure "$accounts_pid" http://127.0.0.1:11101/embed/frontPage.css \
        "$ns-a" -H "Authorization: Basic $credentials")"
    runs[theirs]+=" $(measure "$nginx_pid" http://127.0.0.1:8088/frontPage.css)"
    runs[ours_tls]+=" $(measure "$tls_pid" https://127.0.0.1:11101/embed/frontPage.css "$ns-t")"
    runs[theirs_tls]+=" $(measure "$nginx_pid" https://127.0.0.1:8443/frontPage.css)"
done
# median RUNS FIELD: the median of the runs' FIELD (1: requests/s, 2: per CPU second).
median() {
    tr ' ' '\n' <<<"$1" | grep . | cut -d: -f"$2" | sort -g |
        awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
for name in ours accounts theirs ours_tls theirs_tls; do echo "$name (req/s:req per CPU s):${runs[$name]}"; done
ours=$(median "${runs[ours]}" 1)
accounts=$(median "${runs[accounts]}" 1)
theirs=$(median "${runs[theirs]}" 1)
ours_tls=$(median "${runs[ours_tls]}" 1)
theirs_tls=$(median "${runs[theirs_tls]}" 1)
ours_cpu=$(median "${runs[ours]}" 2)
accounts_cpu=$(median "${runs[accounts]}" 2)
theirs_cpu=$(median "${runs[theirs]}" 2)
ours_tls_cpu=$(median "${runs[ours_tls]}" 2)
theirs_tls_cpu=$(median "${runs[theirs_tls]}" 2)

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ -n ${SCRAPE_EVERY:-} ]]; then
    echo "scraped /metrics $(wc -l <"$work/scrapes" 2>/dev/null || echo 0) times"
fi
awk -v a="$ours" -v u="$accounts" -v b="$theirs" -v s="$ours_tls" -v t="$theirs_tls" \
    'BEGIN { printf "VelmoWebSrv %.0f req/s, with accounts %.0f req/s (cost %.2fx), " \
                    "nginx %.0f req/s, ratio %.2f\n", a, u, a / u, b, a / b
             printf "https: VelmoWebSrv %.0f req/s, nginx %.0f req/s, ratio %.2f\n", s, t, s / t }'
awk -v a="$ours_cpu" -v u="$accounts_cpu" -v b="$theirs_cpu" -v s="$ours_tls_cpu" \
    -v t="$theirs_tls_cpu" \
    'BEGIN { printf "per CPU second: VelmoWebSrv %.0f, with accounts %.0f (cost %.2fx), " \
                    "nginx %.0f, ratio %.2f\n", a, u, a / u, b, a / b
             printf "per CPU second, https: VelmoWebSrv %.0f, nginx %.0f, ratio %.2f\n", \
                    s, t, s / t }'
