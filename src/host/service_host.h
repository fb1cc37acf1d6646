// The service host: runs the program under the platform's service manager or in a console.
// One implementation per platform (service_host_posix.cpp, service_host_windows.cpp); callers see
// only this header.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

// What the host calls. Start is called once and must return promptly; Stop is called once when
// the host is told to stop. Both return an error text, or nullopt for no error.
class ServiceHandlers {
  public:
    virtual ~ServiceHandlers() = default;
    virtual std::optional<std::string> Start() = 0;
    virtual std::optional<std::string> Stop() = 0;
};

struct ServiceIdentity {
    std::string_view name;
    std::string_view displayName;
    std::string_view description;
};

// Reports the error with which the host's run ended: to the event log in service mode, to the
// console otherwise.
class ServiceLogger {
  public:
    virtual ~ServiceLogger() = default;
    virtual void error(std::string_view message) = 0;
};

class ServiceHost {
  public:
    virtual ~ServiceHost() = default;
    // The logger for the mode the host runs in, or an error text.
    virtual std::variant<std::unique_ptr<ServiceLogger>, std::string> logger() = 0;
    // Calls Start, waits until the service is to stop (a stop request or the console interrupt),
    // calls Stop. Returns the error that ended it, or nullopt.
    virtual std::optional<std::string> run() = 0;
};

// Creates the host for this platform over `handlers`, which must outlive it. Returns the host or an
// error text.
std::variant<std::unique_ptr<ServiceHost>, std::string> createServiceHost(ServiceHandlers& handlers,
                                                                          ServiceIdentity identity);

}  // namespace velmo
