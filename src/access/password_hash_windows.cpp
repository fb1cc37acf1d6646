// PBKDF2-HMAC-SHA256 and random bytes from Windows CNG (bcrypt.dll).
#include <windows.h>

#include <bcrypt.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "access/password_hash.h"

namespace velmo {
namespace {

bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// The HMAC-SHA256 provider, opened once for the process: opening costs far more than a use, and
// an algorithm handle may be used from several threads at once.
BCRYPT_ALG_HANDLE hmacSha256Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM,
                                                            nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
        if (!succeeded(status)) {
            throw std::runtime_error("HMAC-SHA256 is not available: status " +
                                     std::to_string(static_cast<unsigned long>(status)));
        }
        return handle;
    }();
    return provider;
}

}  // namespace

std::vector<unsigned char> pbkdf2Sha256(std::string_view password,
                                        std::span<const unsigned char> salt, unsigned iterations,
                                        std::size_t length) {
    if (password.size() > ULONG_MAX || salt.size() > ULONG_MAX || length > ULONG_MAX) {
        throw std::runtime_error("PBKDF2 arguments too large");
    }
    std::vector<unsigned char> key(length);
    // CNG takes the buffers as writable pointers but does not write them. An empty password
    // still needs a pointer that is not null.
    static unsigned char none = 0;
    auto* secret =
        password.empty() ? &none : reinterpret_cast<PUCHAR>(const_cast<char*>(password.data()));
    auto* saltBytes = const_cast<PUCHAR>(salt.data());
    const NTSTATUS status = BCryptDeriveKeyPBKDF2(
        hmacSha256Provider(), secret, static_cast<ULONG>(password.size()), saltBytes,
        static_cast<ULONG>(salt.size()), iterations, key.data(), static_cast<ULONG>(length), 0);
    if (!succeeded(status)) {
        throw std::runtime_error("PBKDF2-HMAC-SHA256 failed: status " +
                                 std::to_string(static_cast<unsigned long>(status)));
    }
    return key;
}

Sha256Digest hmacSha256(std::span<const unsigned char> key, std::string_view message) {
    if (key.size() > ULONG_MAX || message.size() > ULONG_MAX) {
        throw std::runtime_error("HMAC arguments too large");
    }
    // A hash object of the shared provider, without a buffer of ours: CNG allocates its own.
    BCRYPT_HASH_HANDLE hash = nullptr;
    Sha256Digest digest{};
    NTSTATUS status =
        BCryptCreateHash(hmacSha256Provider(), &hash, nullptr, 0, const_cast<PUCHAR>(key.data()),
                         static_cast<ULONG>(key.size()), 0);
    if (succeeded(status)) {
        status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                                static_cast<ULONG>(message.size()), 0);
    }
    if (succeeded(status)) {
        status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    }
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (!succeeded(status)) {
        throw std::runtime_error("HMAC-SHA256 failed: status " +
                                 std::to_string(static_cast<unsigned long>(status)));
    }
    return digest;
}

std::vector<unsigned char> randomBytes(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    if (n == 0) return bytes;  // CNG refuses an empty buffer
    if (n > ULONG_MAX || !succeeded(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(n),
                                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        throw std::runtime_error("the random generator failed");
    }
    return bytes;
}

}  // namespace velmo
