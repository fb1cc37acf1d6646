#include "common/background_loop.h"

#include <exception>

#include "common/logger.h"
#include "common/panic_text.h"
#include "common/thread_priority.h"

namespace velmo {

BackgroundLoop::~BackgroundLoop() {
    stop();
    join();
}

void BackgroundLoop::start() {
    work_.emplace(context_.get_executor());
    thread_ = std::thread([this] {
        lowerThisThreadsPriority();
        for (;;) {
            try {
                context_.run();
                return;
            } catch (...) {
                // A task's failure ends that task, not the loop the others share.
                logLine("background loop: panic: " + panicText(std::current_exception()));
            }
        }
    });
}

void BackgroundLoop::stop() {
    context_.stop();
}

void BackgroundLoop::join() {
    if (thread_.joinable()) thread_.join();
    // Nothing runs the loop any more; its work count must not keep a shutdown waiting.
    work_.reset();
}

void BackgroundLoop::dropPending() {
    context_.shutdown();
}

}  // namespace velmo
