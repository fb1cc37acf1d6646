// Local wall-clock time, broken down, for log prefixes.
#pragma once

#include <ctime>

namespace velmo {

struct LocalTime {
    int year, month, day, hour, minute, second;
};

LocalTime localTimeOf(std::time_t t);
LocalTime localTimeNow();

}  // namespace velmo
