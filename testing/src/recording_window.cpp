/*
 * Appends what each call passes to a list of its own kind, or counts it for closes, and hands
 * tests copies of those records. One mutex guards all the records, so the back end may call from
 * its threads while a test reads. Separate lists keep the order within a kind but not between
 * kinds, such as a title against an event.
 */
#include "tessival/testing/recording_window.hpp"

namespace tessival::testing {

void RecordingWindow::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    // The name arrives as a view, so it is copied into an owned string that outlives the caller's
    // buffer.
    events_.push_back({std::string(event), std::move(payload_json)});
}

void RecordingWindow::set_title(std::string title) {
    std::lock_guard lock(mutex_);
    titles_.push_back(std::move(title));
}

core::Status RecordingWindow::set_always_on_top(bool enabled) {
    std::lock_guard lock(mutex_);
    always_on_top_.push_back(enabled);
    return core::ok();
}

core::Status RecordingWindow::close() {
    std::lock_guard lock(mutex_);
    // Only counted: nothing shuts, and later calls are still recorded.
    ++close_calls_;
    return core::ok();
}

void RecordingWindow::notify(app::AlertNotice notice) {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(notice));
}

std::vector<RecordingWindow::Event> RecordingWindow::events() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so later calls cannot change what the test
    // holds.
    return events_;
}

std::vector<RecordingWindow::Event> RecordingWindow::events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> named;
    for (const Event& event : events_) {
        // Exact match, in order of arrival; an unknown name gives an empty list.
        if (event.name == name) named.push_back(event);
    }
    return named;
}

std::vector<std::string> RecordingWindow::titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
}

std::vector<bool> RecordingWindow::always_on_top_calls() const {
    std::lock_guard lock(mutex_);
    return always_on_top_;
}

void RecordingWindow::set_least_width(int width) {
    std::lock_guard lock(mutex_);
    least_widths_.push_back(width);
}

void RecordingWindow::set_widths(int least_width, int side_panel_width) {
    std::lock_guard lock(mutex_);
    // Both lists grow under one lock, but set_least_width adds to the first alone:
    // set_least_width(300) then set_widths(400, 120) leaves {300, 400} and {120}, so indexes need
    // not match.
    least_widths_.push_back(least_width);
    side_panel_widths_.push_back(side_panel_width);
}

std::vector<int> RecordingWindow::side_panel_widths() const {
    std::lock_guard lock(mutex_);
    return side_panel_widths_;
}

std::vector<int> RecordingWindow::least_widths() const {
    std::lock_guard lock(mutex_);
    return least_widths_;
}

int RecordingWindow::close_calls() const {
    std::lock_guard lock(mutex_);
    return close_calls_;
}

std::vector<app::AlertNotice> RecordingWindow::notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
}

void RecordingWindow::clear() {
    std::lock_guard lock(mutex_);
    notices_.clear();
    events_.clear();
    titles_.clear();
    always_on_top_.clear();
    close_calls_ = 0;
}

}  // namespace tessival::testing
