/*
 * Sums up a link monitor as one health record: a state taken from the link's phase and,
 * independently, the age of the last depth change.
 */
#include "tessival/app/feed_health.hpp"

namespace tessival::app {

FeedHealthPayload read_feed_health(const net::LinkMonitor& link, std::chrono::steady_clock::time_point now,
                                   std::chrono::steady_clock::duration silent_after) {
    FeedHealthPayload health;
    switch (link.phase()) {
        case net::LinkPhase::Connecting:
            health.state = FeedHealth::Connecting;
            break;
        case net::LinkPhase::Reconnecting:
            health.state = FeedHealth::Reconnecting;
            break;
        case net::LinkPhase::Subscribed:
            // The bound is inclusive: silence of exactly silent_after already reads as Silent.
            health.state = link.silence(now) >= silent_after ? FeedHealth::Silent : FeedHealth::Live;
            break;
    }
    const auto last_book_change = link.last_depth();
    if (last_book_change && now - *last_book_change >= kBookAgeShownFrom) {
        // The cast truncates, so 12.9 s gives 12; below the threshold the field keeps its default.
        health.book_age_s = std::chrono::duration_cast<std::chrono::seconds>(now - *last_book_change).count();
    }
    return health;
}

}  // namespace tessival::app
