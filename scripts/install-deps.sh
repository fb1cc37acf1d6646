#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the build, the service and the tests need and the
# machine lacks. Safe to run again: it installs nothing that is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libboost1.81-dev libssl-dev
    googletest libgtest-dev libgmock-dev
    iproute2 python3 openssl curl asciinema
    chromium firefox-esr libnss3-tools socat
    clang libfuzzer-14-dev libclang-rt-14-dev clang-format
    # promtool, which checks the metrics scrape and the alerting rules
    prometheus
)
# Node.js and npm (the console page's terminal, the browser test): only where there is no npm
# yet, as some Node.js packages bring their own.
command -v npm >/dev/null || packages+=(nodejs npm)
# Extra packages for one purpose, named on the command line: bench, windows
for extra in "$@"; do
    case "$extra" in
        bench) packages+=(wrk nginx-light websockify socat hydra testssl.sh) ;;
        # The Windows build (mingw-w64, posix threads), its MSI (wixl) and its tests under wine;
        # the tools scripts/build-openssl-mingw.sh fetches, checks and builds OpenSSL's source with.
        windows) packages+=(g++-mingw-w64-x86-64-posix wine64 wixl msitools icoutils
                            dpkg-dev debian-archive-keyring gpg gpgv perl make) ;;
        *) echo "unknown package group: $extra" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # promtool comes with Debian's Prometheus server, which nothing here runs: no service may
    # start while packages install (policy-rc.d), and the server's unit is not started at boot.
    if [[ ! -e /usr/sbin/policy-rc.d ]]; then
        trap 'rm -f /usr/sbin/policy-rc.d' EXIT
        printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
        chmod 755 /usr/sbin/policy-rc.d
    fi
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
    if [[ " ${missing[*]} " == *" prometheus "* ]] && command -v systemctl >/dev/null; then
        systemctl disable prometheus.service >/dev/null 2>&1 || true
    fi
fi
