// An I/O context run by a thread of its own beside the server's connection loops: work that
// must not hold a connection loop up (a password hash) or must never take the processor from
// one (the watchers of a console, which may be many, at the lowest priority the platform gives)
// runs there.
//
// Tasks that run there may hold objects of the connection loops, and the connection loops' tasks
// objects of this one (a connection moved here is still owned by the task on its first loop that
// waits for it). So its owner ends it in steps: stop() and join() with the other loops,
// dropPending() while the other loops still exist, then destroys the other loops, and this one
// last.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <string>
#include <thread>

namespace velmo {

class SideLoop {
  public:
    enum class Priority { kNormal, kLowest };

    // `name` says whose loop it is in the log line of a task's failure.
    SideLoop(std::string name, Priority priority) : name_(std::move(name)), priority_(priority) {}
    SideLoop(const SideLoop&) = delete;
    SideLoop& operator=(const SideLoop&) = delete;
    // Stops and joins the thread, if still running. Must not run on the loop's own thread.
    ~SideLoop();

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

    const std::string name_;
    const Priority priority_;
    Context context_{1};
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace velmo
