// The text of an exception that ended a task, for its one log line.
#pragma once

#include <exception>
#include <string>

namespace velmo {

// The exception's what(), or a fixed text for an exception of another type. Null gives "".
inline std::string panicText(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace velmo
