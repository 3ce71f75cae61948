// Events waiting for the page, delivered together: whatever the back end sent
// since the last delivery reaches the page in one script evaluation, in the
// order it was sent, at most once per display frame.
//
// Any thread posts; the GTK thread takes a delivery and reports when the page
// has run it. A delivery is in one of three states: none wanted (idle), one
// scheduled, one running in the page. Only the post that finds the mailbox
// idle asks for a delivery to be scheduled, so a burst costs one timer, and
// while the page runs one delivery the next merely gathers: a page that falls
// behind gets fewer, larger deliveries instead of a queue of scripts.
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
// Every other event (a new stream, a feed-health change, a LULD link's
// status, a rewound view) is kept: those come a few at a time, at the pace
// of the trader, the link or the tick, and the page shows each change of
// the link as it came (Connecting before Reconnecting).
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
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tessival/app/shown_stream.hpp"

namespace tessival::shell {

// The rows Time & Sales keeps.
inline constexpr std::size_t kPrintsKept = app::kPrintsListed;
inline constexpr std::string_view kPrintEvent = "trade-update";
// Events whose newest payload is all the page keeps of them.
inline constexpr std::array<std::string_view, 2> kSupersededEvents{"depth-update", "luld-update"};

class PageMailbox {
public:
    // Adds an event. True when the mailbox was idle: the caller schedules a delivery.
    [[nodiscard]] bool post(std::string_view event, std::string payload_json);

    // Takes every waiting event as one script, in order, and marks the
    // delivery running. Empty when nothing waits (the mailbox is then idle).
    [[nodiscard]] std::string take_delivery();

    // The page has run the last delivery. True when more waits: the caller
    // schedules the next delivery.
    [[nodiscard]] bool delivered();

    // A new page: drops what waits and forgets the delivery under way.
    void restart();
    // Counts the restarts: a delivery taken before the last one reports
    // nothing when it finishes. The GTK thread's, as take and delivered are.
    [[nodiscard]] std::uint64_t page() const { return page_; }

    // Waiting events, and the bytes of their names and payloads.
    [[nodiscard]] std::size_t waiting() const;
    [[nodiscard]] std::size_t waiting_bytes() const;

private:
    enum class State { Idle, Scheduled, Running };
    struct Event {
        std::string name;
        std::string payload;
    };
    using Events = std::list<Event>;

    void erase(Events::iterator event);

    mutable std::mutex mutex_;
    State state_ = State::Idle;
    Events events_;
    std::size_t bytes_ = 0;
    std::deque<Events::iterator> prints_;  // the waiting prints, oldest first
    std::array<std::optional<Events::iterator>, kSupersededEvents.size()> superseded_;
    std::uint64_t page_ = 0;
};

}  // namespace tessival::shell
