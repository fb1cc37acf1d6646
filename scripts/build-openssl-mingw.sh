#!/usr/bin/env bash
# Cross-builds static OpenSSL (libssl.a, libcrypto.a and the headers) for the Windows build from
# Debian 12's own source package: Debian's archive has no mingw-w64 build of any TLS library.
#
# Usage: scripts/build-openssl-mingw.sh OUTDIR
#   OPENSSL_DEBIAN_VERSION  the source version to build, e.g. 3.0.20-1~deb12u2; without it, the
#                           newest one of bookworm, bookworm-updates and bookworm-security whose
#                           files the mirror has (a note names any newer one it has not)
#   JOBS                    parallel compile jobs (default: the number of cores)
#
# The source comes through apt with a configuration of its own in a temporary folder, so the
# machine's apt sources and lists stay untouched. apt checks the index signatures against
# Debian's archive keyring and the hash of every downloaded file against the signed Sources
# index; the upstream tarball's signature is then checked against the key the package carries.
# OUTDIR/openssl-source.txt records what was built: a second run with the same version and
# options does nothing (with OPENSSL_DEBIAN_VERSION set, it does not even go to the network).
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
OUTDIR=$(realpath -m "$1")
JOBS=${JOBS:-$(nproc)}
TRIPLET=x86_64-w64-mingw32
SUITES=(bookworm bookworm-updates)
SECURITY_SUITE=bookworm-security
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
STAMP="$OUTDIR/openssl-source.txt"
LOG=

# Static libraries for the posix-threads compiler the Windows toolchain uses, built for the
# oldest Windows the service supports. Only the libraries are built: no shared libraries, no
# loadable modules (every provider is compiled in), no tests, no command line tool.
CONFIGURE_ARGS=(mingw64 no-shared no-module no-tests
    "--cross-compile-prefix=$TRIPLET-" "--prefix=$OUTDIR" --libdir=lib
    CC=gcc-posix CXX=g++-posix -D_WIN32_WINNT=0x0602)
# Where the libraries look for openssl.cnf, engines and modules on Windows. Configure would
# take these as relative to --prefix and so compile a path of this machine into the executable:
# on Windows, a folder any user could create on the current drive. This one is writable by
# administrators only.
WINDOWS_DIR='C:/Program Files/Common Files/SSL'
MAKE_VARS=("OPENSSLDIR=$WINDOWS_DIR" "ENGINESDIR=$WINDOWS_DIR/engines-3" "MODULESDIR=$WINDOWS_DIR/modules")

phase() { printf 'openssl-mingw: %s\n' "$*"; }
# Keeps the full log next to the libraries: openssl-build.log of the build that made them,
# openssl-build-failed.log of the last run that failed.
keep_log() { mkdir -p "$OUTDIR" && cp "$LOG" "$OUTDIR/$1"; }
fail() {
    printf 'openssl-mingw: FAILED: %s\n' "$*" >&2
    if [[ -n $LOG ]]; then
        tail -n 30 "$LOG" >&2
        keep_log openssl-build-failed.log
        printf 'openssl-mingw: full log in %s\n' "$OUTDIR/openssl-build-failed.log" >&2
    fi
    exit 1
}

for tool in apt-get apt-cache dpkg-source gpg gpgv perl make "$TRIPLET-gcc-posix"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (packages: dpkg-dev gpg gpgv perl make g++-mingw-w64-x86-64-posix)"
done

stamp_text() { printf 'openssl %s\n%s\n%s\n' "$1" "${CONFIGURE_ARGS[*]}" "${MAKE_VARS[*]}"; }
is_built() {
    [[ -f $OUTDIR/lib/libssl.a && -f $OUTDIR/lib/libcrypto.a && -f $STAMP ]] &&
        [[ "$(cat "$STAMP")" == "$(stamp_text "$1")" ]]
}

if [[ -n ${OPENSSL_DEBIAN_VERSION:-} ]] && is_built "$OPENSSL_DEBIAN_VERSION"; then
    phase "openssl $OPENSSL_DEBIAN_VERSION is already built in $OUTDIR"
    exit 0
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/apt/lists/partial" "$WORK/apt/cache/archives/partial" "$WORK/obj"
chmod 755 "$WORK"
{
    for suite in "${SUITES[@]}"; do
        echo "deb-src [signed-by=$KEYRING] http://deb.debian.org/debian $suite main"
    done
    echo "deb-src [signed-by=$KEYRING] http://deb.debian.org/debian-security $SECURITY_SUITE main"
} >"$WORK/apt/sources.list"
APT_OPTS=(-o "Dir::Etc::SourceList=$WORK/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$WORK/apt/lists" -o "Dir::Cache=$WORK/apt/cache"
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)

LOG="$WORK/build.log"
SECONDS=0
apt-get "${APT_OPTS[@]}" update >>"$LOG" 2>&1 || fail "apt-get update"
mapfile -t versions < <(apt-cache "${APT_OPTS[@]}" showsrc --only-source openssl |
    sed -n 's/^Version: //p' | sort -u | sort -r -V)
[[ ${#versions[@]} -gt 0 ]] || fail "no openssl source package in the indices"
# Newest first. A mirror may list a version whose files it does not have (yet): each is tried
# in turn, and the first one whose files all download is built, unless it is built already.
candidates=("${versions[@]}")
if [[ -n ${OPENSSL_DEBIAN_VERSION:-} ]]; then
    candidates=("$OPENSSL_DEBIAN_VERSION")
fi
phase "index: openssl ${versions[*]} (${SECONDS}s)"
version=
unfetched=()
SECONDS=0
for candidate in "${candidates[@]}"; do
    if is_built "$candidate"; then
        version=$candidate
        break
    fi
    # A fresh folder for each try. Run as root, apt downloads as its unprivileged user _apt.
    rm -rf "$WORK/src" && mkdir "$WORK/src" && chmod 755 "$WORK/src"
    if [[ $EUID -eq 0 ]] && id _apt >/dev/null 2>&1; then
        chown _apt "$WORK/src"
    fi
    if (cd "$WORK/src" && apt-get "${APT_OPTS[@]}" source --download-only "openssl=$candidate") >>"$LOG" 2>&1; then
        version=$candidate
        break
    fi
    unfetched+=("$candidate")
done
[[ -n $version ]] || fail "apt-get source openssl=${candidates[*]}; OPENSSL_DEBIAN_VERSION can name another of: ${versions[*]}"
if [[ ${#unfetched[@]} -gt 0 ]]; then
    phase "NOTE: the newer openssl ${unfetched[*]} is listed, but the mirror lacks some of its files"
fi
if is_built "$version"; then
    phase "openssl $version is already built in $OUTDIR"
    exit 0
fi
phase "fetch: openssl $version, hashes match the signed Sources index (${SECONDS}s)"

SECONDS=0
dsc=("$WORK"/src/openssl_*.dsc)
dpkg-source -x "${dsc[0]}" "$WORK/src/openssl" >>"$LOG" 2>&1 || fail "dpkg-source -x"
signature=("$WORK"/src/openssl_*.orig.tar.*.asc)
gpg --dearmor <"$WORK/src/openssl/debian/upstream/signing-key.asc" >"$WORK/upstream-keys.gpg"
gpgv --keyring "$WORK/upstream-keys.gpg" "${signature[0]}" "${signature[0]%.asc}" >>"$LOG" 2>&1 ||
    fail "upstream signature of ${signature[0]##*/}"
phase "unpack: Debian patches applied, upstream signature good (${SECONDS}s)"

SECONDS=0
(cd "$WORK/obj" && "$WORK/src/openssl/Configure" "${CONFIGURE_ARGS[@]}") >>"$LOG" 2>&1 || fail "Configure"
phase "configure: ${CONFIGURE_ARGS[*]} (${SECONDS}s)"

SECONDS=0
make -C "$WORK/obj" -j"$JOBS" build_libs "${MAKE_VARS[@]}" >>"$LOG" 2>&1 || fail "make build_libs"
phase "build: libssl, libcrypto with $JOBS jobs (${SECONDS}s)"

SECONDS=0
rm -rf "$STAMP" "$OUTDIR/include/openssl" "$OUTDIR/lib/libssl.a" "$OUTDIR/lib/libcrypto.a"
make -C "$WORK/obj" install_dev "${MAKE_VARS[@]}" >>"$LOG" 2>&1 || fail "make install_dev"
stamp_text "$version" >"$STAMP"
keep_log openssl-build.log
phase "install: $OUTDIR/lib/libssl.a, $OUTDIR/lib/libcrypto.a, $OUTDIR/include (${SECONDS}s)"
