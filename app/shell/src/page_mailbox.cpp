#include "tessival/shell/page_mailbox.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "tessival/shell/bridge_script.hpp"

namespace tessival::shell {

namespace {

// The index of `event` in kSupersededEvents, or none.
std::optional<std::size_t> superseded_index(std::string_view event) {
    const auto found = std::find(kSupersededEvents.begin(), kSupersededEvents.end(), event);
    if (found == kSupersededEvents.end()) return std::nullopt;
    return static_cast<std::size_t>(found - kSupersededEvents.begin());
}

}  // namespace

void PageMailbox::erase(Events::iterator event) {
    bytes_ -= event->name.size() + event->payload.size();
    events_.erase(event);
}

bool PageMailbox::post(std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    bytes_ += event.size() + payload_json.size();
    events_.push_back(Event{std::string(event), std::move(payload_json)});
    const auto added = std::prev(events_.end());
    if (const auto index = superseded_index(event)) {
        if (auto& waiting = superseded_[*index]) erase(*waiting);
        superseded_[*index] = added;
    } else if (event == kPrintEvent) {
        prints_.push_back(added);
        if (prints_.size() > kPrintsKept + 1) {
            erase(prints_.front());
            prints_.pop_front();
        }
    }
    if (state_ != State::Idle) return false;
    state_ = State::Scheduled;
    return true;
}

std::string PageMailbox::take_delivery() {
    Events events;
    {
        std::lock_guard lock(mutex_);
        events.swap(events_);
        bytes_ = 0;
        prints_.clear();
        superseded_.fill(std::nullopt);
        // A delivery scheduled before a restart finds nothing once another
        // has run: it leaves a running one as it is.
        if (!events.empty()) {
            state_ = State::Running;
        } else if (state_ == State::Scheduled) {
            state_ = State::Idle;
        }
    }
    if (events.empty()) return {};
    std::vector<std::pair<std::string_view, std::string_view>> kept;
    kept.reserve(events.size());
    for (const Event& event : events) kept.emplace_back(event.name, event.payload);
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

void PageMailbox::restart() {
    std::lock_guard lock(mutex_);
    events_.clear();
    bytes_ = 0;
    prints_.clear();
    superseded_.fill(std::nullopt);
    state_ = State::Idle;
    ++page_;
}

std::size_t PageMailbox::waiting() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

std::size_t PageMailbox::waiting_bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace tessival::shell
