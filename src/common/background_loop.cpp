#include "common/background_loop.h"

#include <exception>

#include "common/logger.h"
#include "common/panic_text.h"
#include "common/thread_priority.h"

namespace velmo {

BackgroundLoop::BackgroundLoop()
    : work_(context_.get_executor()), thread_([this] {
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
      }) {}

BackgroundLoop::~BackgroundLoop() {
    work_.reset();
    context_.stop();
    thread_.join();
}

}  // namespace velmo
