// Serialises writes to one stream from several tasks on the same executor: each write reaches the
// stream whole, never interleaved with another, in the order the writers arrived.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

namespace velmo {

template <class Stream>
class OrderedWriter {
public:
    // `stream` must outlive the writer; all callers run on the stream's executor.
    explicit OrderedWriter(Stream& stream) : stream_(stream), turn_(stream.get_executor(), 1) {}

    // Writes all of `buffers` while holding the turn. Returns the write's error, if any.
    template <class ConstBufferSequence>
    boost::asio::awaitable<boost::system::error_code> write(const ConstBufferSequence& buffers) {
        constexpr auto useTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
        // The channel holds one token: sending it takes the turn, and waits while another
        // writer holds it.
        auto [turnError] = co_await turn_.async_send(boost::system::error_code{}, useTuple);
        if (turnError) co_return turnError;
        writing_ = true;
        auto [ec, n] = co_await boost::asio::async_write(stream_, buffers, useTuple);
        writing_ = false;
        turn_.try_receive([](boost::system::error_code) {});
        co_return ec;
    }

    // True while a write is on the stream: bytes written now would land inside its data.
    bool writing() const { return writing_; }

private:
    Stream& stream_;
    boost::asio::experimental::channel<void(boost::system::error_code)> turn_;
    bool writing_ = false;
};

}  // namespace velmo
