// An I/O context run by a thread of its own at the lowest priority the platform gives: work that
// must never take the processor from the service's own loops (the watchers of a console, which
// may be many) runs there, and gets what the loops leave.
//
// Tasks that run there may hold objects of other loops, and those loops' tasks objects of this
// one (a connection moved here is still owned by the task on its first loop that waits for it).
// So its owner ends it in steps: stop() and join() with the other loops, dropPending() while the
// other loops still exist, then destroys the other loops, and this one last.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <thread>

namespace velmo {

class BackgroundLoop {
  public:
    BackgroundLoop() = default;
    BackgroundLoop(const BackgroundLoop&) = delete;
    BackgroundLoop& operator=(const BackgroundLoop&) = delete;
    // Stops and joins the thread, if still running. Must not run on the loop's own thread.
    ~BackgroundLoop();

    boost::asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs the loop on a new thread of its own until stop(); once.
    void start();
    // Makes the loop's thread end soon, without waiting for it; from any thread.
    void stop();
    // Waits for the thread start() began to end (none: returns at once).
    void join();
    // After join(): destroys the tasks and handlers still pending on the loop, as destroying it
    // would, but keeps the loop's own objects so that what the dropped tasks leave owned
    // elsewhere (a connection's socket) can still be closed.
    void dropPending();

  private:
    // An io_context whose pending work can be dropped before it is destroyed.
    class Context : public boost::asio::io_context {
      public:
        using boost::asio::execution_context::shutdown;
        using boost::asio::io_context::io_context;
    };

    Context context_{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace velmo
