/*
 * Records what happens on each connection so that other threads can inspect it or wait for it.
 * Writers change a record under mutex_, release it and then notify changed_, which makes
 * wait_until test its condition again. open_connection comes first, since the id it returns
 * selects the record in the later calls.
 */
#include "tessival/relay_sim/transcript.hpp"

namespace tessival::relay_sim {

std::vector<ConnectionRecord> Transcript::connections() const {
    const std::lock_guard lock(mutex_);
    // Returns a copy, which later changes do not touch.
    return connections_;
}

std::size_t Transcript::connection_count() const {
    const std::lock_guard lock(mutex_);
    return connections_.size();
}

bool Transcript::wait_until(const std::function<bool(const std::vector<ConnectionRecord>&)>& done,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition runs with mutex_ held, so it must not call back into the transcript. On
    // timeout the result is its last value.
    return changed_.wait_for(lock, timeout, [&] { return done(connections_); });
}

std::uint64_t Transcript::open_connection() {
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(mutex_);
        // Ids start at 1 and record id sits at index id - 1. An unknown id, 0 included, makes at()
        // throw in the calls below.
        id = connections_.size() + 1;
        connections_.push_back(ConnectionRecord{id, {}, 0, {}, false, false});
    }
    changed_.notify_all();
    return id;
}

void Transcript::set_request(std::uint64_t id, std::string_view target, unsigned http_status) {
    {
        const std::lock_guard lock(mutex_);
        auto& record = connections_.at(id - 1);
        record.target = std::string(target);
        record.http_status = http_status;
    }
    changed_.notify_all();
}

void Transcript::add_frame(std::uint64_t id, ClientFrame frame) {
    {
        const std::lock_guard lock(mutex_);
        connections_.at(id - 1).frames.push_back(std::move(frame));
    }
    changed_.notify_all();
}

void Transcript::mark_stalled(std::uint64_t id) {
    {
        const std::lock_guard lock(mutex_);
        connections_.at(id - 1).stalled = true;
    }
    changed_.notify_all();
}

void Transcript::end_connection(std::uint64_t id) {
    {
        const std::lock_guard lock(mutex_);
        connections_.at(id - 1).ended = true;
    }
    changed_.notify_all();
}

}  // namespace tessival::relay_sim
