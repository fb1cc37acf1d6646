// The telnet connection of a console session and `tnCreate`, which opens it.
//
// The session owns the connection and closes it. Two tasks write to it (the telnet reader's
// answers, the browser's text): every write reaches the stream whole and in order, never
// interleaved. One task reads.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/ordered_writer.h"
#include "discovery/interface_listing.h"
#include "discovery/interface_source.h"
#include "http/client_allow_list.h"

namespace velmo {

inline constexpr std::uint16_t kTelnetPort = 23;

class TelnetConnection {
  public:
    explicit TelnetConnection(boost::asio::ip::tcp::socket socket);
    TelnetConnection(const TelnetConnection&) = delete;
    TelnetConnection& operator=(const TelnetConnection&) = delete;

    // Writes all of `bytes` as one write. The result may be ignored: a broken connection shows
    // as a failed read.
    boost::asio::awaitable<boost::system::error_code> write(std::string_view bytes);

    // Reads what has arrived, at most out.size() bytes; waits when nothing has.
    boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> readSome(
        std::span<char> out);

    // Appends to `bytes`, without waiting, what has already arrived beyond the last read, at
    // most `limit` bytes. A read error is kept for the next readSome, which reports it.
    void readArrived(std::string& bytes, std::size_t limit);

    // Returns once a reset or failure has hit the connection, found without reading from it,
    // or when cancelled. The error is kept for the next readSome, which reports it: this is how a
    // reader that is held back, and so does not read, still learns that the connection is gone.
    boost::asio::awaitable<void> waitForFailure();

    // Closes the connection; a pending read fails promptly. Safe to call more than once.
    void close();

    // The text of a failed read on this connection (see readErrorText).
    std::string readErrorText(const boost::system::error_code& ec) const;

    // The controller's end of the connection.
    const boost::asio::ip::tcp::endpoint& remote() const { return remote_; }

  private:
    boost::asio::ip::tcp::socket socket_;
    OrderedWriter<boost::asio::ip::tcp::socket> writer_;
    boost::asio::ip::tcp::endpoint local_, remote_;  // constant after construction
    // A failure found by readArrived or waitForFailure, for the next readSome.
    boost::system::error_code deferredError_;
};

// Why the service may not connect to a resolved IPv4 address for a session that `client`
// asked for: the end of the refusal's log line; nullopt when it may.
using AddressPolicy = std::function<std::optional<std::string>(
    const boost::asio::ip::address_v4& address, const boost::asio::ip::address& client)>;

// The product's policy (see admission.h) over the host's interfaces as `interfaces` lists them
// at each check (the same source as the survey's): a controller on a local network that is
// neither this host nor the client.
AddressPolicy siteAdmission(InterfaceSource interfaces = listInterfaces);

// `next` behind the site's list of controllers: an address outside `controllers` is refused
// first ("is not an allowed controller"), whatever `next` would say.
AddressPolicy onlyControllersIn(ClientAllowList controllers, AddressPolicy next);

// The product's check of a connected controller: refused ("is the requesting client's address")
// when the neighbour tables know the controller's and the client's addresses at one link-layer
// address, which is the client's machine by another of its addresses or families. A machine's
// other network cards, or a client behind a router, are not seen this way. When the tables
// cannot be read the check says so in the log and lets the connection be.
std::optional<std::string> clientMachineAdmission(const boost::asio::ip::address_v4& address,
                                                  const boost::asio::ip::address& client);

// Connects to `address` (a dotted IPv4 address, or a host name the platform resolves) at `port`
// with TCP keep-alive probing every 15 seconds and no connect time-out of its own, then writes the
// 21-byte opening announcement as seven writes. On failure logs "telnet connection failed: "
// followed by the error text and returns null; only addresses `allowed` lets through for
// `client` are connected to, and a connection that `connected` refuses is closed before a byte
// is written to it (an empty `connected` refuses none). The references must outlive the
// coroutine; `connected` is kept in it, so its default may be a temporary.
boost::asio::awaitable<std::unique_ptr<TelnetConnection>> tnCreate(
    const std::string& address, std::uint16_t port, const AddressPolicy& allowed,
    const boost::asio::ip::address& client, AddressPolicy connected = {});

}  // namespace velmo
