/*
 * Keeps a mutex-guarded multiset of names that Mark objects change, adding on construction and
 * removing on reset. Each mark shares ownership of the set, which therefore outlives its marks.
 */
#include "common/running_names.h"

#include <utility>

namespace velmo {

RunningNames::Mark::Mark(std::shared_ptr<RunningNames> names, std::string name)
    : names_(std::move(names)), name_(std::move(name)) {
    if (names_) names_->add(name_);
}

RunningNames::Mark& RunningNames::Mark::operator=(Mark&& other) noexcept {
    if (this != &other) {
        // Gives up this mark's own name first. The move then leaves the other's pointer null, so
        // its destructor removes nothing.
        reset();
        names_ = std::move(other.names_);
        name_ = std::move(other.name_);
    }
    return *this;
}

void RunningNames::Mark::reset() {
    if (names_) names_->remove(name_);
    names_.reset();
}

bool RunningNames::contains(std::string_view name) const {
    const std::lock_guard lock(mutex_);
    return names_.find(name) != names_.end();
}

std::set<std::string, std::less<>> RunningNames::now() const {
    const std::lock_guard lock(mutex_);
    return {names_.begin(), names_.end()};
}

void RunningNames::add(const std::string& name) {
    const std::lock_guard lock(mutex_);
    names_.insert(name);
}

void RunningNames::remove(const std::string& name) {
    const std::lock_guard lock(mutex_);
    // Erasing by iterator takes out one entry; erasing by key would drop every mark of that name.
    if (const auto it = names_.find(name); it != names_.end()) names_.erase(it);
}

}  // namespace velmo
