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
// What may wait is bounded: Time & Sales shows the newest kPrintsKept prints,
// so of the prints waiting only the newest kPrintsKept are kept (the page
// would drop the older ones itself on arrival). Every other event is kept.
//
// Costs: one lock per post and per delivery; a delivery's script is built on
// the GTK thread from the waiting payloads, each written once as a string
// literal.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessival::shell {

// The rows Time & Sales keeps (the page's MAX_TAS_ROWS).
inline constexpr std::size_t kPrintsKept = 200;
inline constexpr std::string_view kPrintEvent = "trade-update";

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

    // Waiting events, for tests.
    [[nodiscard]] std::size_t waiting() const;

private:
    enum class State { Idle, Scheduled, Running };
    struct Event {
        std::string name;
        std::string payload;
        bool dropped = false;
    };

    mutable std::mutex mutex_;
    State state_ = State::Idle;
    std::vector<Event> events_;
    std::size_t prints_ = 0;        // prints waiting, dropped ones excluded
    std::size_t oldest_print_ = 0;  // no print waits before this index
};

}  // namespace tessival::shell
