#include "common/side_loop.h"

#include <exception>

#include "common/logger.h"
#include "common/panic_text.h"
#include "common/thread_priority.h"

namespace velmo {

SideLoop::~SideLoop() {
    stop();
    join();
}

void SideLoop::start() {
    work_.emplace(context_.get_executor());
    thread_ = std::thread([this] {
        if (priority_ == Priority::kLowest) lowerThisThreadsPriority();
        for (;;) {
            try {
                context_.run();
                return;
            } catch (...) {
                // A task's failure ends that task, not the loop the others share.
                logLine(name_ + ": panic: " + panicText(std::current_exception()));
            }
        }
    });
}

void SideLoop::stop() {
    context_.stop();
}

void SideLoop::join() {
    if (thread_.joinable()) thread_.join();
    // Nothing runs the loop any more; its work count must not keep a shutdown waiting.
    work_.reset();
}

void SideLoop::dropPending() {
    context_.shutdown();
}

}  // namespace velmo
