#include "tessival/shell/page_mailbox.hpp"

#include "tessival/shell/bridge_script.hpp"

namespace tessival::shell {

bool PageMailbox::post(std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    const bool print = event == kPrintEvent;
    events_.push_back(Event{std::string(event), std::move(payload_json)});
    if (print && ++prints_ > kPrintsKept) {
        // The oldest waiting print would fall off Time & Sales on arrival.
        while (events_[oldest_print_].dropped || events_[oldest_print_].name != kPrintEvent) ++oldest_print_;
        events_[oldest_print_].dropped = true;
        events_[oldest_print_].payload = std::string();
        --prints_;
    }
    if (state_ != State::Idle) return false;
    state_ = State::Scheduled;
    return true;
}

std::string PageMailbox::take_delivery() {
    std::vector<Event> events;
    {
        std::lock_guard lock(mutex_);
        events.swap(events_);
        prints_ = 0;
        oldest_print_ = 0;
        state_ = events.empty() ? State::Idle : State::Running;
    }
    if (events.empty()) return {};
    std::vector<std::pair<std::string_view, std::string_view>> kept;
    kept.reserve(events.size());
    for (const Event& event : events) {
        if (!event.dropped) kept.emplace_back(event.name, event.payload);
    }
    return delivery_script(kept);
}

bool PageMailbox::delivered() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) {
        state_ = State::Idle;
        return false;
    }
    state_ = State::Scheduled;
    return true;
}

std::size_t PageMailbox::waiting() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Event& event : events_) count += event.dropped ? 0 : 1;
    return count;
}

}  // namespace tessival::shell
