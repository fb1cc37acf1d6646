// Serialises writes to one stream from several tasks on the same executor: each write reaches the
// stream whole, never interleaved with another, in the order the writers arrived.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include "common/use_tuple.h"

namespace velmo {

template <class Stream>
class OrderedWriter {
  public:
    // `stream` must outlive the writer; all callers run on the stream's executor.
    explicit OrderedWriter(Stream& stream) : stream_(stream), turn_(stream.get_executor(), 0) {}

    // Writes all of `buffers` while holding the turn. Returns the write's error, if any.
    template <class ConstBufferSequence>
    boost::asio::awaitable<boost::system::error_code> write(const ConstBufferSequence& buffers) {
        if (writing_) {
            // Another write is on the stream: wait until its writer hands the turn over.
            ++waiting_;
            auto [turnError] = co_await turn_.async_receive(kUseTuple);
            --waiting_;
            if (turnError) co_return turnError;
        }
        writing_ = true;
        auto [ec, n] = co_await boost::asio::async_write(stream_, buffers, kUseTuple);
        // Hand the turn to the longest-waiting writer, or give it up.
        if (waiting_ == 0 || !turn_.try_send(boost::system::error_code{})) writing_ = false;
        co_return ec;
    }

    // True while a write is on the stream: bytes written now would land inside its data.
    bool writing() const { return writing_; }

  private:
    Stream& stream_;
    // Unbuffered: a send succeeds only when a waiting writer takes the turn at once.
    boost::asio::experimental::channel<void(boost::system::error_code)> turn_;
    bool writing_ = false;
    std::size_t waiting_ = 0;
};

}  // namespace velmo
