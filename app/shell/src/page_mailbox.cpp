/*
 * Gathers events for the page under one mutex and hands them over in batches as one script. post
 * queues an event and may return a wake; when it fires, its id goes to take_due, which returns the
 * script or a later wake. While a script is running no wake is armed, so delivered must follow
 * each script taken for events to keep flowing. restart empties the mailbox for a new page.
 */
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

// superseded_ and prints_ hold iterators into events_, so the caller must replace or pop the one
// to the erased event. bytes_ is reduced first, while the event can still be read.
void PageMailbox::erase(Events::iterator event) {
    bytes_ -= event->name.size() + event->payload.size();
    events_.erase(event);
}

std::optional<PageMailbox::Wake> PageMailbox::post(std::string_view event, std::string payload_json,
                                                   Clock::time_point now) {
    std::lock_guard lock(mutex_);
    bytes_ += event.size() + payload_json.size();
    events_.push_back(Event{std::string(event), std::move(payload_json)});
    const auto added = std::prev(events_.end());
    if (const auto index = superseded_index(event)) {
        // Only the latest event of this name waits, and it takes its place at the back of the
        // queue.
        if (auto& waiting = superseded_[*index]) erase(*waiting);
        superseded_[*index] = added;
    } else if (event == kPrintEvent) {
        prints_.push_back(added);
        if (prints_.size() > kPrintsKept + 1) {
            erase(prints_.front());
            prints_.pop_front();
        }
    } else {
        // These events are never dropped by post, and one of them waiting lifts the burst delay in
        // due_at.
        ++prompt_waiting_;
    }
    return arm(now);
}

// After a take with prints at time t, prints and superseded events wait until t +
// kBurstDeliveryInterval. A prompt event waits only for last_take_ + kDeliveryInterval. The result
// is never before now.
PageMailbox::Clock::time_point PageMailbox::due_at(Clock::time_point now) const {
    const Clock::time_point next_frame = last_take_ ? *last_take_ + kDeliveryInterval : now;
    const bool in_burst = last_print_take_ && now < *last_print_take_ + kBurstDeliveryInterval;
    const Clock::time_point wanted =
        prompt_waiting_ == 0 && in_burst ? *last_print_take_ + kBurstDeliveryInterval : now;
    return std::max({wanted, next_frame, now});
}

std::optional<PageMailbox::Wake> PageMailbox::arm(Clock::time_point now) {
    if (events_.empty() || running_ > 0) return std::nullopt;
    const Clock::time_point at = due_at(now);
    // An armed wake that is early enough serves this event too. Otherwise a new id replaces it,
    // and the older timer is turned away in take_due.
    if (armed_ && armed_->at <= at) return std::nullopt;
    armed_ = Wake{next_wake_id_++, at};
    return armed_;
}

std::string PageMailbox::take(Clock::time_point now) {
    Events events;
    events.swap(events_);
    // Returning before running_ is raised matters: an empty script is not run, so no delivered
    // call would lower the count again.
    if (events.empty()) return {};
    if (!prints_.empty()) last_print_take_ = now;
    last_take_ = now;
    bytes_ = 0;
    prints_.clear();
    superseded_.fill(std::nullopt);
    prompt_waiting_ = 0;
    armed_.reset();
    ++running_;
    // The views point into the local events, which must live until delivery_script has built the
    // text.
    std::vector<std::pair<std::string_view, std::string_view>> kept;
    kept.reserve(events.size());
    for (const Event& event : events) kept.emplace_back(event.name, event.payload);
    return delivery_script(kept);
}

PageMailbox::Due PageMailbox::take_due(std::uint64_t id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!armed_ || armed_->id != id) return {};
    armed_.reset();
    if (events_.empty()) return {};
    // Woken too early: arm can give a new wake only because armed_ was reset above.
    if (due_at(now) > now) return Due{{}, arm(now)};
    return Due{take(now), std::nullopt};
}

// Takes everything at once, regardless of due time or a script still running, so running_ can
// exceed one.
std::string PageMailbox::take_all(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return take(now);
}

std::optional<PageMailbox::Wake> PageMailbox::delivered(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (running_ > 0) --running_;
    return arm(now);
}

// next_wake_id_ is not reset, so a timer from before the restart cannot match a later wake. The
// raised page_ lets callers recognise a delivery made to the old page.
void PageMailbox::restart() {
    std::lock_guard lock(mutex_);
    events_.clear();
    bytes_ = 0;
    prints_.clear();
    superseded_.fill(std::nullopt);
    prompt_waiting_ = 0;
    running_ = 0;
    armed_.reset();
    last_take_.reset();
    last_print_take_.reset();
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
