// A name lookup that never answers until the test ends: the seam for a name
// server that does not answer. While one lives, every lookup of a host name
// blocks; entered() counts the lookups that began.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "tessival/net/name_lookup.hpp"

namespace tessival::testing {

// A lookup that never answers until the test lets it go. Its state outlives
// the test: a released lookup thread may still be on its way out.
class HangingLookup {
public:
    HangingLookup()
        : state_(std::make_shared<State>()),
          scoped_([state = state_](const std::string&, const std::string&) -> core::Expected<net::Endpoints> {
              std::unique_lock lock(state->mutex);
              ++state->entered;
              state->released.wait(lock, [&] { return state->release; });
              return core::unexpected("released");
          }) {}
    ~HangingLookup() {
        {
            std::lock_guard lock(state_->mutex);
            state_->release = true;
        }
        state_->released.notify_all();
    }
    HangingLookup(const HangingLookup&) = delete;
    HangingLookup& operator=(const HangingLookup&) = delete;

    [[nodiscard]] int entered() const {
        std::lock_guard lock(state_->mutex);
        return state_->entered;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        int entered = 0;
        bool release = false;
    };
    std::shared_ptr<State> state_;
    net::ScopedBlockingLookup scoped_;
};

}  // namespace tessival::testing
