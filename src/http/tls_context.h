// The server's TLS settings, loaded once at start from a PEM certificate chain and the PEM
// private key of its first certificate; TLS 1.2 and later only. TLS 1.2 offers only ephemeral
// ECDH key exchange with AEAD ciphers (AES-GCM, ChaCha20-Poly1305), TLS 1.3 the library's suites;
// the server's order of preference decides. Each accepted connection then gets a TLS channel
// (tls_channel.h) made from them. OpenSSL does the work on both platforms.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <variant>

#include "http/tls_channel.h"

namespace velmo {

class TlsContext;

// The loaded settings, or the one line that says what failed: "TLS: cannot load certificate
// FILE: reason", "TLS: cannot load private key FILE: reason", "TLS: the private key FILE does
// not match the certificate FILE", or "TLS: the cipher suites are not available in this OpenSSL".
using TlsContextResult = std::variant<std::shared_ptr<TlsContext>, std::string>;

TlsContextResult loadTlsContext(const std::string& certificateFile, const std::string& keyFile);

// A channel for one accepted connection, which it takes over. May be called from every loop's
// thread at once.
std::shared_ptr<TlsChannel> makeTlsChannel(TlsContext& context,
                                           boost::asio::ip::tcp::socket socket);

}  // namespace velmo
