/*
 * Breaks times down with the platform's reentrant localtime variant, so threads share no result
 * buffer.
 */
#include "common/local_time.h"

namespace velmo {

LocalTime localTimeOf(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalTime localTimeNow() {
    return localTimeOf(std::time(nullptr));
}

}  // namespace velmo
