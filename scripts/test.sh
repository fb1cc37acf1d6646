#!/usr/bin/env bash
# Installs what is missing, builds every configuration once and runs every test: unit and
# loopback integration tests in the release and sanitizer builds, and the end-to-end tests (which
# build their own network namespaces, so they need root) against the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
npm ci --no-audit --no-fund   # the console page's terminal and the browser test's driver
start=$(date +%s)

# The C++ sources are formatted as .clang-format says.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

jobs=$(nproc)
for preset in release asan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

ctest --preset release -j "$jobs" -LE e2e
# The end-to-end tests time what they see (survey floors, the 5-second answer timeout), so they
# run one at a time.
ctest --preset release -L e2e
# The Debian package of the release build, installed, removed and purged on this machine with
# every service start forbidden; outside CTest because it changes the machine's package database
# rather than a namespace of its own, so it runs once, alone, and only here.
(cd tests/packaging && /usr/bin/python3 -m unittest -v test_deb)
ctest --preset asan -j "$jobs" -LE e2e
# Fuzz harnesses (clang) over their seeds plus a bounded number of new inputs; the
# ThreadSanitizer build of the service and the tests that use both its threads.
for preset in fuzz tsan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
ctest --preset fuzz -j "$jobs"
ctest --preset tsan
# Windows: the executable and the MSI cross-built with mingw-w64, then tried under wine in a
# private test LAN (tests/windows).
bash scripts/install-deps.sh windows
# Its OpenSSL, cross-built from Debian's source once (about 7.5 minutes on two cores); later runs
# only check the mirror for a newer version (a few seconds).
scripts/build-openssl-mingw.sh build/openssl-mingw
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
(cd tests/windows && PYTHONPATH="$PWD/../../tools" /usr/bin/python3 -m unittest -v test_wine)

echo "All tests passed in $(( $(date +%s) - start )) s."
