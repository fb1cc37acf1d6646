# OpenSSL for the Windows build: the static libraries scripts/build-openssl-mingw.sh cross-builds
# from Debian's source package (Debian ships no mingw-w64 build of a TLS library). Included once,
# from the top directory before the first find_package(OpenSSL); afterwards OpenSSL::SSL and
# OpenSSL::Crypto link those libraries and the Windows libraries they need, as on Linux.
set(VELMO_MINGW_OPENSSL_DIR ${CMAKE_SOURCE_DIR}/build/openssl-mingw CACHE PATH
    "Static OpenSSL for mingw-w64, as made by scripts/build-openssl-mingw.sh")
if(NOT EXISTS ${VELMO_MINGW_OPENSSL_DIR}/lib/libssl.a)
    message(FATAL_ERROR "No OpenSSL for mingw-w64 in ${VELMO_MINGW_OPENSSL_DIR}: run "
        "scripts/build-openssl-mingw.sh ${VELMO_MINGW_OPENSSL_DIR}, or point "
        "VELMO_MINGW_OPENSSL_DIR at such a folder")
endif()

# The toolchain confines the search for libraries and headers to the mingw-w64 root; the folder
# becomes a second root, or FindOpenSSL would look for it below /usr/x86_64-w64-mingw32.
list(APPEND CMAKE_FIND_ROOT_PATH ${VELMO_MINGW_OPENSSL_DIR})
set(OPENSSL_ROOT_DIR ${VELMO_MINGW_OPENSSL_DIR})
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3.0 REQUIRED)

# FindOpenSSL adds ws2_32 and crypt32 for static libraries. libcrypto also takes its random
# seed from the CryptoAPI and writes to the event log (advapi32), and shows fatal errors and
# checks for a desktop (user32).
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES advapi32 user32)
