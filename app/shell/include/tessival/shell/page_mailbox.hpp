// Events waiting for the page, delivered together: whatever the back end sent
// since the last delivery reaches the page in one script evaluation, in the
// order it was sent, paced so that a burst costs the page a bounded number
// of deliveries.
//
// Any thread posts; the GTK thread takes deliveries and reports when the
// page has run one. The mailbox says when the next delivery is due, as a
// wake-up for the caller to arm (a timer): a post asks for one when it
// makes the next delivery due sooner than the one armed, a finished
// delivery when more waits. A wake-up that a sooner one replaced, or that a
// restart or a flush made pointless, finds nothing when it fires. While the
// page runs a delivery the next merely gathers: a page that falls behind
// gets fewer, larger deliveries instead of a queue of scripts.
//
// When a delivery is due:
// - never sooner than kDeliveryInterval (a display frame) after the last;
// - while prints come in a burst (a delivery carried prints less than
//   kPaintBudget ago), prints, the ladder's update and the LULD band wait
//   for the next budget's delivery: at most about 20 a second, the pace at
//   which the page draws Time & Sales, and a ladder update that falls in
//   the same budget rides in the same delivery;
// - a print after a quiet spell goes at once, and so does every other
//   event (a new stream, a feed-health change, the present, a rewound
//   view), taking what waits along with it in order.
// take_all hands over everything at once, whatever is due: an answer to a
// command follows it, so an answer never overtakes an event sent before it.
//
// What may wait is bounded, however long a delivery stays open (a modal
// dialog, a page that hangs):
// - an event the page only overwrites (kSupersededEvents) replaces the
//   waiting one of its name, which leaves its place: the newer goes to the
//   end, so the page still sees events in the order they happened;
// - of the prints waiting, only the newest kPrintsKept are kept (Time &
//   Sales would drop older ones on arrival), and the one just before them:
//   the page takes it without a row, so the first print shown after a gap
//   is coloured against the last print that came before it, not the last
//   one drawn. A dropped print leaves no slot behind.
// Every other event is kept: those come a few at a time, at the pace of the
// trader, the link or the tick, and the page shows each change of the link
// as it came (Connecting before Reconnecting).
//
// A new page (a reload, a new web process) starts the mailbox clean:
// whatever waited for the old page is dropped (the new one asks for the
// present when it loads), and a delivery the old page still ran, or never
// finished, no longer holds the next one back.
//
// Costs: one lock per post and per delivery; a post costs one list node, a
// replacement or a dropped print frees one. A delivery's script is built on
// the GTK thread from the waiting payloads, each written once as a string
// literal.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tessival/core/shared_limits.hpp"
#include "tessival/app/events.hpp"
#include "tessival/app/shown_stream.hpp"

namespace tessival::shell {

// The rows Time & Sales keeps.
inline constexpr std::size_t kPrintsKept = app::kPrintsListed;
// The prints and the events whose newest payload is all the page keeps of
// them, as the event table says.
inline constexpr auto kTrimmedEvents = app::event_names_delivered<app::kEvents, app::Delivery::Trimmed>();
static_assert(kTrimmedEvents.size() == 1, "the mailbox trims one event, the prints");
inline constexpr std::string_view kPrintEvent = kTrimmedEvents[0];
inline constexpr auto kSupersededEvents = app::event_names_delivered<app::kEvents, app::Delivery::Superseded>();
// At most one delivery of events to the page per display frame.
inline constexpr std::chrono::milliseconds kDeliveryInterval{16};
// While prints come in a burst, one delivery per paint budget.
inline constexpr std::chrono::milliseconds kBurstDeliveryInterval = core::kPaintBudget;

class PageMailbox {
public:
    using Clock = std::chrono::steady_clock;

    // A delivery to run at `at`: the caller arms a timer and calls
    // take_due(id, ...) when it fires.
    struct Wake {
        std::uint64_t id = 0;
        Clock::time_point at;
    };

    // What a fired wake-up takes: the script to run (empty when nothing is
    // due yet or the wake-up is stale) and the wake-up to arm next.
    struct Due {
        std::string script;
        std::optional<Wake> next;
    };

    // Adds an event posted at `now`. A wake-up when the caller must arm one.
    [[nodiscard]] std::optional<Wake> post(std::string_view event, std::string payload_json, Clock::time_point now);

    // The wake-up `id` fired at `now`: every waiting event as one script,
    // in order, when a delivery is due, and the delivery marked running.
    [[nodiscard]] Due take_due(std::uint64_t id, Clock::time_point now);

    // Every waiting event as one script now, whatever is due (empty when
    // nothing waits): what must reach the page before an answer.
    [[nodiscard]] std::string take_all(Clock::time_point now);

    // The page has run a delivery taken at or before `now`. A wake-up when
    // more waits and no other delivery is still running.
    [[nodiscard]] std::optional<Wake> delivered(Clock::time_point now);

    // A new page: drops what waits and forgets the deliveries under way.
    void restart();
    // Counts the restarts: a delivery taken before the last one reports
    // nothing when it finishes. The GTK thread's, as take and delivered are.
    [[nodiscard]] std::uint64_t page() const { return page_; }

    // Waiting events, and the bytes of their names and payloads.
    [[nodiscard]] std::size_t waiting() const;
    [[nodiscard]] std::size_t waiting_bytes() const;

private:
    struct Event {
        std::string name;
        std::string payload;
    };
    using Events = std::list<Event>;

    void erase(Events::iterator event);
    // When the waiting events are due; the lock is held and something waits.
    [[nodiscard]] Clock::time_point due_at(Clock::time_point now) const;
    // Arms a wake-up for the waiting events unless one at least as soon is armed.
    [[nodiscard]] std::optional<Wake> arm(Clock::time_point now);
    // Takes every waiting event as one script; the lock is held.
    [[nodiscard]] std::string take(Clock::time_point now);

    mutable std::mutex mutex_;
    Events events_;
    std::size_t bytes_ = 0;
    std::deque<Events::iterator> prints_;  // the waiting prints, oldest first
    std::array<std::optional<Events::iterator>, kSupersededEvents.size()> superseded_;
    std::size_t prompt_waiting_ = 0;  // waiting events that go at once
    std::size_t running_ = 0;         // deliveries the page has not finished
    std::optional<Wake> armed_;
    std::uint64_t next_wake_id_ = 1;
    std::optional<Clock::time_point> last_take_;
    std::optional<Clock::time_point> last_print_take_;
    std::uint64_t page_ = 0;
};

}  // namespace tessival::shell
