#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/ascii.h"
#include "common/net_error_text.h"
#include "http/openssl_context.h"
#include "http/tls_context.h"

namespace velmo {
namespace ssl = boost::asio::ssl;

namespace {

// Why `file` cannot be read, or nothing when it can: the system's reason is clearer than
// OpenSSL's for a missing or unreadable file.
std::optional<std::string> unreadable(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return lowerFirst(std::strerror(errno));
    std::fclose(f);
    return std::nullopt;
}

// TLS 1.2 suites: ephemeral ECDH key exchange (forward secrecy) and AEAD ciphers only, for
// ECDSA and RSA certificates, in the order the server prefers. TLS 1.3 keeps OpenSSL's defaults.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

std::string failure(const char* what, const std::string& file, const std::string& reason) {
    return std::string("TLS: cannot load ") + what + " " + file + ": " + reason;
}

// On Windows, OpenSSL would otherwise read openssl.cnf from a folder fixed at build time (or
// named by OPENSSL_CONF) on its first use, so a file placed on the machine could change the
// service's protocols and ciphers. It starts here without one, before the first context exists;
// later implicit starts then find the configuration step done. On Linux the system's
// configuration is the administrator's policy and stays in force.
void startOpenSsl() {
#ifdef _WIN32
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#endif
}

}  // namespace

TlsContextResult loadTlsContext(const std::string& certificateFile, const std::string& keyFile) {
    if (auto reason = unreadable(certificateFile)) {
        return failure("certificate", certificateFile, *reason);
    }
    if (auto reason = unreadable(keyFile)) return failure("private key", keyFile, *reason);

    startOpenSsl();
    auto context = std::make_shared<TlsContext>();
    ssl::context& ctx = context->ssl;
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                    ssl::context::single_dh_use);
    SSL_CTX* native = ctx.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) {
        return std::string("TLS: the cipher suites are not available in this OpenSSL");
    }
    // Writes behave like a socket's (a record at a time, retried with the same bytes), and an
    // idle connection gives its record buffers back (tls_channel_openssl.cpp).
    SSL_CTX_set_mode(native, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                 SSL_MODE_RELEASE_BUFFERS);

    boost::system::error_code ec;
    ctx.use_certificate_chain_file(certificateFile, ec);
    if (ec) return failure("certificate", certificateFile, reasonText(ec));
    // The key is read on its own first, so that a file that is no key is told apart from a key
    // of another certificate.
    ssl::context probe(ssl::context::tls_server);
    probe.use_private_key_file(keyFile, ssl::context::pem, ec);
    if (ec) return failure("private key", keyFile, reasonText(ec));
    ctx.use_private_key_file(keyFile, ssl::context::pem, ec);
    if (ec || SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
        return "TLS: the private key " + keyFile + " does not match the certificate " +
               certificateFile;
    }
    return context;
}

}  // namespace velmo
