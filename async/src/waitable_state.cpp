#include "tessival/async/detail/waitable_state.hpp"

#include <algorithm>

namespace tessival::async::detail {

void WaitableState::track_in(boost::asio::execution_context& context) {
    if (std::find(tracked_in_.begin(), tracked_in_.end(), &context) != tracked_in_.end()) return;
    boost::asio::use_service<WaitRegistry>(context).track(weak_from_this());
    tracked_in_.push_back(&context);
}

void WaitableState::abandon_waiters(const boost::asio::execution_context& context, WaitList& destination) {
    std::lock_guard lock(mutex_);
    move_waiters_of(context, destination);
}

boost::asio::execution_context::id WaitRegistry::id;

WaitRegistry::WaitRegistry(boost::asio::execution_context& context) : service(context) {}

void WaitRegistry::track(std::weak_ptr<WaitableState> state) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    // Drop the entries of destroyed states once they make up half the list.
    if (states_.size() >= 2 * live_after_last_prune_ + 16) {
        std::erase_if(states_, [](const std::weak_ptr<WaitableState>& entry) { return entry.expired(); });
        live_after_last_prune_ = states_.size();
    }
    states_.push_back(std::move(state));
}

void WaitRegistry::shutdown() {
    std::vector<std::weak_ptr<WaitableState>> states;
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        states.swap(states_);
    }
    // Unlink every waiter of this context first, then destroy them all:
    // destroying a coroutine frame may release states and their wait lists.
    std::vector<std::shared_ptr<WaitableState>> alive;
    WaitList abandoned;
    for (const auto& entry : states) {
        if (auto state = entry.lock()) {
            state->abandon_waiters(context(), abandoned);
            alive.push_back(std::move(state));
        }
    }
    abandoned.clear();
    alive.clear();
}

}  // namespace tessival::async::detail
