// An I/O context run by a thread of its own at the lowest priority the platform gives: work that
// must never take the processor from the service's own loops (the watchers of a console, which
// may be many) runs there, and gets what the loops leave. The thread starts with the object and
// is stopped and joined when it goes; what is still pending on the context is dropped with it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace velmo {

class BackgroundLoop {
  public:
    BackgroundLoop();
    BackgroundLoop(const BackgroundLoop&) = delete;
    BackgroundLoop& operator=(const BackgroundLoop&) = delete;
    // Must not run on the loop's own thread.
    ~BackgroundLoop();

    boost::asio::any_io_executor executor() { return context_.get_executor(); }

  private:
    boost::asio::io_context context_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
};

}  // namespace velmo
