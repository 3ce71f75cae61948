// What the page was last told of the running stream, for a page that loads
// late (the first load after a command-line start, a reload, a new web
// process): the newest depth-update (ladders, top of book, figures), the
// newest prints and the newest alert.
//
// Each of these events is sent through here: recorded and handed to the
// window under one lock. The "present" event is built and handed over under
// the same lock (with the feeds' state, read under FeedState's lock inside
// it), so in the page's event order it comes after every event it reflects
// and before every newer one: a page that shows the present and then the
// events after it ends where the back end is, with nothing lost or shown
// twice.
//
// Prints kept: twice the rows Time & Sales lists, so the page marks each row
// it lists against the same prints a page that saw them live did, and colours
// the oldest against the print before it. A connection-status that starts a
// stream forgets the last one's book and prints (the page clears them too).
//
// Costs: one uncontended mutex per event of these kinds and a copy of its
// text into the record (the prints' texts move through a ring, with no
// allocation once it is full); a present is written once per page load.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tessival/app/events.hpp"
#include "tessival/app/feed_state.hpp"
#include "tessival/core/shared_limits.hpp"
#include "tessival/app/window.hpp"

namespace tessival::app {

// The rows Time & Sales lists (shared with the page).
using core::kPrintsListed;
// Prints a present carries: the listed ones and as many before them.
inline constexpr std::size_t kPresentPrints = 2 * kPrintsListed;

// The rest of a present that the record does not hold: the LULD switch and
// the kept session's span (session milliseconds), for the rewind strip.
struct PresentExtras {
    bool luld_enabled = false;
    std::int64_t start_ms = 0;
    std::int64_t now_ms = 0;
};

class ShownStream {
public:
    void send_depth(Window& window, std::string_view event, std::string payload_json);
    void send_print(Window& window, std::string_view event, std::string payload_json);
    void send_alert(Window& window, std::string_view event, std::string payload_json);
    // `starts` is true for a connection-status that starts a stream.
    void send_connection_status(Window& window, std::string_view event, std::string payload_json, bool starts);

    // The "present" event: {depth, trades, alert, alert_age_ms, feed,
    // start_ms, now_ms}; `alert_age_ms` is how long ago the alert was told.
    void send_present(Window& window, const FeedState& feeds, const PresentExtras& extras);

private:
    std::mutex mutex_;
    std::optional<std::string> depth_;
    std::deque<std::string> prints_;  // oldest first, at most kPresentPrints
    std::optional<std::string> alert_;
    std::chrono::steady_clock::time_point alert_told_{};
};

}  // namespace tessival::app
