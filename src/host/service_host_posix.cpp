// Console-mode host for POSIX systems: there is no service manager, so the process always runs in
// console mode and SIGINT (or SIGTERM, which service managers send) ends the wait.
#include <pthread.h>
#include <csignal>

#include "host/console_logger.h"
#include "host/service_host.h"

namespace velmo {
namespace {

class PosixConsoleHost final : public ServiceHost {
  public:
    explicit PosixConsoleHost(ServiceHandlers& handlers) : handlers_(handlers) {}

    std::variant<std::unique_ptr<ServiceLogger>, std::string> logger() override {
        return makeConsoleLogger();
    }

    std::optional<std::string> run() override {
        // Block the signals before Start creates any thread, so every thread inherits the mask
        // and only the sigwait below receives them.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        if (auto error = handlers_.Start()) return error;
        int received = 0;
        sigwait(&signals, &received);
        return handlers_.Stop();
    }

  private:
    ServiceHandlers& handlers_;
};

}  // namespace

std::variant<std::unique_ptr<ServiceHost>, std::string> createServiceHost(ServiceHandlers& handlers,
                                                                          ServiceIdentity) {
    return std::unique_ptr<ServiceHost>(std::make_unique<PosixConsoleHost>(handlers));
}

}  // namespace velmo
