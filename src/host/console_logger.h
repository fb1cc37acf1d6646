// The service logger of console mode, the same on every platform.
#pragma once

#include <memory>

#include "host/service_host.h"

namespace velmo {

// Writes each error to standard error as "E: HH:MM:SS message" and a line feed, local time.
std::unique_ptr<ServiceLogger> makeConsoleLogger();

}  // namespace velmo
