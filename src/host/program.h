// The service object: Start launches `run` as a task of its own; Stop does nothing, since the
// process ends when the host's run returns and every connection ends with it.
#pragma once

#include <optional>
#include <string>

#include "common/settings.h"
#include "host/service_host.h"

namespace velmo {

inline constexpr const char* kHttpPort = "11101";
inline constexpr ServiceIdentity kServiceIdentity{"VelmoWebSrv", "Velmo Web Service",
                                                  "Web Service for Velmo Controllers"};

class program final : public ServiceHandlers {
  public:
    explicit program(Settings settings) : settings_(std::move(settings)) {}

    std::optional<std::string> Start() override;
    std::optional<std::string> Stop() override { return std::nullopt; }

    // Writes the two start lines, then serves HTTP on port 11101 for the rest of the process's
    // life. A failure to listen or to accept ends the process with exit status 1.
    void run();

  private:
    const Settings settings_;  // constant after construction
};

}  // namespace velmo
