// What the list page counts of each survey it runs: one view, its duration, and the controllers
// found by type (a type code the page has a label for, else "other").
#pragma once

#include <chrono>

#include "discovery/discovery_all.h"

namespace velmo {

void countSurvey(const SerialByIP& found, std::chrono::steady_clock::duration took);

}  // namespace velmo
