// Serialises writes to one stream from several tasks on the same executor: each write reaches the
// stream whole, never interleaved with another, in the order the writers arrived.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/system/error_code.hpp>
#include <type_traits>
#include <variant>

#include "common/use_tuple.h"

namespace velmo {

template <class Stream>
class OrderedWriter {
  public:
    // `stream` must outlive the writer; all callers run on the stream's executor.
    explicit OrderedWriter(Stream& stream) : stream_(stream), turn_(stream.get_executor(), 0) {}

    // Writes all of `buffers` while holding the turn. Returns the write's error, if any.
    //
    // On a stream in non-blocking mode what the stream takes at once goes out without a trip
    // through the scheduler, in as many calls as the stream needs; only the rest is waited for.
    // `alongside` (a callable giving an awaitable<void>), when given, runs while the rest is
    // waited for: should it end first, the write is cancelled, part of it possibly sent, and
    // the result is operation_aborted.
    template <class ConstBufferSequence, class Alongside = std::nullptr_t>
    boost::asio::awaitable<boost::system::error_code> write(const ConstBufferSequence& buffers,
                                                            Alongside alongside = nullptr) {
        using namespace boost::asio::experimental::awaitable_operators;
        if (writing_) {
            // Another write is on the stream: wait until its writer hands the turn over.
            ++waiting_;
            auto [turnError] = co_await turn_.async_receive(kUseTuple);
            --waiting_;
            if (turnError) co_return turnError;
        }
        writing_ = true;
        boost::beast::buffers_suffix<ConstBufferSequence> rest(buffers);
        boost::system::error_code ec = writeNow(rest);
        if (!ec && boost::asio::buffer_size(rest) > 0) {
            if constexpr (std::is_same_v<Alongside, std::nullptr_t>) {
                auto [writeError, n] = co_await boost::asio::async_write(stream_, rest, kUseTuple);
                ec = writeError;
            } else {
                auto result =
                    co_await (boost::asio::async_write(stream_, rest, kUseTuple) || alongside());
                ec = result.index() == 0
                         ? std::get<0>(std::get<0>(result))
                         : boost::system::error_code(boost::asio::error::operation_aborted);
            }
        }
        // Hand the turn to the longest-waiting writer, or give it up.
        if (waiting_ == 0 || !turn_.try_send(boost::system::error_code{})) writing_ = false;
        co_return ec;
    }

    // True while a write is on the stream: bytes written now would land inside its data.
    bool writing() const { return writing_; }

  private:
    // Sends what the stream takes of `rest` without waiting, at most kMaxCall bytes a call as
    // Asio's own writes do; would_block is no error.
    template <class Buffers>
    boost::system::error_code writeNow(Buffers& rest) {
        boost::system::error_code ec;
        if (!stream_.non_blocking()) return ec;
        while (boost::asio::buffer_size(rest) > 0) {
            const std::size_t n =
                stream_.write_some(boost::beast::buffers_prefix(kMaxCall, rest), ec);
            rest.consume(n);
            if (ec) return ec == boost::asio::error::would_block ? boost::system::error_code{} : ec;
        }
        return ec;
    }

    static constexpr std::size_t kMaxCall = 64 * 1024;

    Stream& stream_;
    // Unbuffered: a send succeeds only when a waiting writer takes the turn at once.
    boost::asio::experimental::channel<void(boost::system::error_code)> turn_;
    bool writing_ = false;
    std::size_t waiting_ = 0;
};

}  // namespace velmo
