// User accounts in front of the router: with a users file, every request (pages, files, the
// WebSocket upgrade) needs HTTP Basic credentials of a listed user, and anything else gets
// "401 Unauthorized" with the challenge that makes a browser ask for them, and a small page that
// says so for when the user cancels the browser's prompt. Browsers send the
// credentials again with every request of the same origin, the upgrade included, so the console
// pages need no change.
//
// Password hashes are slow by design, so they are computed on the server's loop for blocking
// work, never on a connection's loop; a credential verified lately costs no hash at all and is
// never held back. Credentials that need a hash are admitted by the authenticator first: a client
// that has an attempt under way or a failure's delay running gets "429 Too Many Requests" at once,
// with a Retry-After of the seconds left, unless they are the same credentials as that attempt's (a
// browser's requests in parallel), which wait for its outcome; the admitted ones wait for their
// turn (the authenticator orders them, one hash at a time), asking every kTurnPoll, and get "503
// Service Unavailable" when too many wait. A client whose logins fail waits longer after each
// failure, as long as the authenticator says.
//
// An allowed request reaches the handler behind the gate with its principal in the context. The
// credentials a connection proved are remembered in that connection's own state for the requests
// that follow on it with the very same header (a page's files): those cost one comparison, and
// the memory ends with the connection.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "common/authenticator.h"
#include "http/http_server.h"

namespace velmo {

class AccountGate : public std::enable_shared_from_this<AccountGate> {
  public:
    static constexpr std::chrono::milliseconds kTurnPoll{50};

    explicit AccountGate(std::unique_ptr<Authenticator> authenticator);
    AccountGate(const AccountGate&) = delete;
    AccountGate& operator=(const AccountGate&) = delete;

    // `inner` behind the gate. The result holds the gate.
    HttpHandler guard(HttpHandler inner);

  private:
    boost::asio::awaitable<bool> serve(const HttpHandler& inner, RequestContext& context);
    // The verdict on credentials that take a password hash, or why they were not checked:
    // TooSoon (answered 429) or Busy, when too many wait for their turn (answered 503).
    using HashOutcome =
        std::variant<Authenticator::Verdict, Authenticator::TooSoon, Authenticator::Busy>;
    // The hash runs on `hashing`.
    boost::asio::awaitable<HashOutcome> verdictAfterHash(std::string authorization,
                                                         std::string client,
                                                         boost::asio::any_io_executor hashing);

    const std::unique_ptr<Authenticator> authenticator_;
};

}  // namespace velmo
