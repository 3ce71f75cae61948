// What the page was last told of both feeds: the feed-health reading, the
// LULD link and the band of the connected stream. A page that loads or
// reloads after those events were sent (a stream started from the command
// line is running before the page listens) asks for it with get_feed_state.
//
// Every one of these events is sent through here: the value is recorded and
// the event handed to the window under one lock, so a snapshot always
// reflects every event sent before it, and a page that applies a snapshot
// and then the events that follow it ends where the back end is. A LULD link
// reported lost takes its band with it: no band outlives its link.
//
// Costs: one uncontended mutex per feed-health change and per LULD event (a
// few a minute); the window's emit only queues the event.
#pragma once

#include <mutex>
#include <optional>

#include "tessival/app/payloads.hpp"
#include "tessival/app/window.hpp"

namespace tessival::app {

class FeedState {
public:
    void send_health(Window& window, const FeedHealthPayload& health);
    void send_luld_connected(Window& window, bool connected);
    void send_luld_band(Window& window, const LuldUpdatePayload& band);

    struct Snapshot {
        FeedHealthPayload health;
        bool luld_connected = false;
        std::optional<LuldUpdatePayload> band;
    };
    [[nodiscard]] Snapshot snapshot() const;

    // Runs `use` on the snapshot with the lock held, so nothing is sent
    // meanwhile: for whatever must sit in the event order exactly where
    // the snapshot was taken.
    template <class Use>
    void with_snapshot(Use&& use) const {
        std::lock_guard lock(mutex_);
        use(static_cast<const Snapshot&>(last_));
    }

private:
    mutable std::mutex mutex_;
    Snapshot last_;
};

}  // namespace tessival::app
