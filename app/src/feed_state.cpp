/*
 * Keeps the last value of each feed event sent to a window, so that snapshot() can return them
 * together; storing and emitting under one lock keeps both in the same order.
 */
#include "tessival/app/feed_state.hpp"

namespace tessival::app {

void FeedState::send_health(Window& window, const FeedHealthPayload& health) {
    std::lock_guard lock(mutex_);
    last_.health = health;
    window.emit(FeedHealthPayload::event, to_json(health));
}

void FeedState::send_luld_connected(Window& window, bool connected) {
    std::lock_guard lock(mutex_);
    last_.luld_connected = connected;
    // Without this, a snapshot taken after the link dropped would still show its last band.
    if (!connected) last_.band.reset();
    window.emit(LuldConnectionStatusPayload::event, to_json(LuldConnectionStatusPayload{connected}));
}

void FeedState::send_luld_band(Window& window, const LuldUpdatePayload& band) {
    std::lock_guard lock(mutex_);
    last_.band = band;
    window.emit(LuldUpdatePayload::event, to_json(band));
}

FeedState::Snapshot FeedState::snapshot() const {
    std::lock_guard lock(mutex_);
    return last_;
}

}  // namespace tessival::app
