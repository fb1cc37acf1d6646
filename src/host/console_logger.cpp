/*
 * Provides the console logger, which stamps each error with the local time and writes it to
 * standard error.
 */
#include "host/console_logger.h"

#include <cstdio>

#include "common/local_time.h"

namespace velmo {
namespace {

class ConsoleLogger final : public ServiceLogger {
  public:
    void error(std::string_view message) override {
        const LocalTime t = localTimeNow();
        // The precision bounds the read, since a string_view need not end in a null.
        std::fprintf(stderr, "E: %02d:%02d:%02d %.*s\n", t.hour, t.minute, t.second,
                     static_cast<int>(message.size()), message.data());
    }
};

}  // namespace

std::unique_ptr<ServiceLogger> makeConsoleLogger() {
    return std::make_unique<ConsoleLogger>();
}

}  // namespace velmo
