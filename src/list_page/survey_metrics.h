// What the list page counts of each survey it runs: one view, its duration, and the controllers
// found by type (a type code the page has a label for, else "other").
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "discovery/discovery_all.h"

namespace velmo {

void countSurvey(const SerialByIP& found, std::chrono::steady_clock::duration took);

// One survey (discoveryAll) of the list page or its JSON, counted.
boost::asio::awaitable<SerialByIP> countedSurvey(std::uint16_t queryPort,
                                                 InterfaceSource interfaces);

}  // namespace velmo
