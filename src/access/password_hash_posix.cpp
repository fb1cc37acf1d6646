// PBKDF2-HMAC-SHA256 and random bytes from OpenSSL's libcrypto.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include "access/password_hash.h"

namespace velmo {
namespace {

// Deleter through which a unique_ptr owns an EVP_MAC_CTX, so a context is freed when its thread
// ends or when setting it up fails halfway.
struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// This thread's HMAC-SHA256 context. Fetching the algorithm and making a context cost several
// times what the HMAC of a short message does, so both are done once; a context is not shared
// between threads.
EVP_MAC_CTX* threadHmacContext() {
    static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    // When the fetch, the creation or the parameter step fails, the lambda returns an empty
    // pointer instead of throwing, so the initialisation still counts as done: that thread does
    // not try again, and each later call in it ends in the throw below.
    thread_local const std::unique_ptr<EVP_MAC_CTX, MacContextFree> context = [] {
        std::unique_ptr<EVP_MAC_CTX, MacContextFree> made(hmac ? EVP_MAC_CTX_new(hmac) : nullptr);
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end()};
        if (made && EVP_MAC_CTX_set_params(made.get(), params) != 1) made.reset();
        return made;
    }();
    if (!context) throw std::runtime_error("HMAC-SHA256 is not available");
    return context.get();
}

}  // namespace

std::vector<unsigned char> pbkdf2Sha256(std::string_view password,
                                        std::span<const unsigned char> salt, unsigned iterations,
                                        std::size_t length) {
    // PKCS5_PBKDF2_HMAC takes the sizes and the count as int, so larger values are refused before
    // the casts below could change them.
    if (password.size() > INT_MAX || salt.size() > INT_MAX || iterations > INT_MAX ||
        length > INT_MAX) {
        throw std::runtime_error("PBKDF2 arguments too large");
    }
    std::vector<unsigned char> key(length);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(length), key.data()) != 1) {
        throw std::runtime_error("PBKDF2-HMAC-SHA256 failed");
    }
    return key;
}

Sha256Digest hmacSha256(std::span<const unsigned char> key, std::string_view message) {
    EVP_MAC_CTX* context = threadHmacContext();
    Sha256Digest digest{};
    std::size_t length = 0;
    // Init with a key starts a new message and drops whatever an earlier call, even a failed one,
    // left in the reused context. The null parameters keep the SHA256 digest chosen when the
    // context was made.
    if (EVP_MAC_init(context, key.data(), key.size(), nullptr) != 1 ||
        EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        EVP_MAC_final(context, digest.data(), &length, digest.size()) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return digest;
}

std::vector<unsigned char> randomBytes(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    // The size test stands first, so the cast to int is reached only with a value that fits.
    if (n > INT_MAX || RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
        throw std::runtime_error("the random generator failed");
    }
    return bytes;
}

}  // namespace velmo
