/*
 * Keeps the waiting logins in arrival order and picks the next by rank at the time of asking. A
 * client enters, asks for its turn until it gets kGo or kDropped, and leaves when done. Until the
 * running client leaves, no other can start.
 */
#include "access/login_lane.h"

#include <algorithm>

namespace velmo {

bool LoginLane::before(const Entry& a, const Entry& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.arrival < b.arrival;
}

const LoginLane::Entry* LoginLane::next() const {
    const auto best = std::min_element(waiting_.begin(), waiting_.end(), before);
    return best == waiting_.end() ? nullptr : &*best;
}

bool LoginLane::enter(const std::string& client, unsigned rank) {
    if (waiting_.size() >= kMaxWaiting) {
        // The greatest entry has the worst rank and, among equals, the latest arrival. A newcomer
        // of equal rank is refused, so it cannot push out one that came before.
        const auto worst = std::max_element(waiting_.begin(), waiting_.end(), before);
        if (worst->rank <= rank) return false;
        dropped_.push_back(std::move(worst->client));
        waiting_.erase(worst);
    }
    waiting_.push_back({client, rank, arrivals_++});
    return true;
}

LoginLane::Turn LoginLane::turn(const std::string& client, Clock::time_point now, bool paced) {
    if (const auto gone = std::find(dropped_.begin(), dropped_.end(), client);
        gone != dropped_.end()) {
        // The drop is told once; later calls would just wait.
        dropped_.erase(gone);
        return Turn::kDropped;
    }
    if (running_ || (paced && lastStart_ && now - *lastStart_ < kPace)) return Turn::kWait;
    const Entry* first = next();
    if (first == nullptr || first->client != client) return Turn::kWait;
    waiting_.erase(waiting_.begin() + (first - waiting_.data()));
    running_ = client;
    lastStart_ = now;
    return Turn::kGo;
}

void LoginLane::leave(const std::string& client) {
    if (running_ == client) running_.reset();
    std::erase_if(waiting_, [&](const Entry& entry) { return entry.client == client; });
    std::erase(dropped_, client);
}

}  // namespace velmo
