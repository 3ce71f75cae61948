/*
 * Forwards event payloads to the window while keeping what is needed to send the present state
 * again as one event. The latest depth and alert are kept, and the prints up to kPresentPrints.
 * Each method holds the mutex from its change to its emit, so a present event reflects a send
 * completely or not at all, and events leave in the order the kept state changed.
 */
#include "tessival/app/shown_stream.hpp"

#include <utility>

#include "tessival/app/payloads.hpp"
#include "tessival/core/json_writer.hpp"

namespace tessival::app {

void ShownStream::send_depth(Window& window, std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    // Copied before the emit, which moves the payload away.
    depth_ = payload_json;
    window.emit(event, std::move(payload_json));
}

void ShownStream::send_print(Window& window, std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    if (prints_.size() == kPresentPrints) {
        // The oldest text's storage takes the newest.
        std::string reused = std::move(prints_.front());
        // Dropping the front and adding at the back keeps the prints oldest first, the order
        // send_present lists them in.
        prints_.pop_front();
        reused.assign(payload_json);
        prints_.push_back(std::move(reused));
    } else {
        prints_.push_back(payload_json);
    }
    window.emit(event, std::move(payload_json));
}

void ShownStream::send_alert(Window& window, std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    alert_ = payload_json;
    // A steady clock, so that setting the system time can't distort the age worked out in
    // send_present.
    alert_told_ = std::chrono::steady_clock::now();
    window.emit(event, std::move(payload_json));
}

void ShownStream::send_connection_status(Window& window, std::string_view event, std::string payload_json,
                                         bool starts) {
    std::lock_guard lock(mutex_);
    // A starting stream must not show the previous one's depth and prints. The alert and its time
    // are kept.
    if (starts) {
        depth_.reset();
        prints_.clear();
    }
    window.emit(event, std::move(payload_json));
}

void ShownStream::send_present(Window& window, const FeedState& feeds, const PresentExtras& extras) {
    std::lock_guard lock(mutex_);
    std::size_t bytes = 256;
    for (const std::string& print : prints_) bytes += print.size() + 1;
    if (depth_) bytes += depth_->size();
    core::JsonWriter out(bytes);
    out.start_object();
    out.key("depth");
    if (depth_) {
        // The kept texts are JSON already, so they go in unquoted.
        out.raw(*depth_);
    } else {
        out.null();
    }
    out.key("trades");
    out.start_array();
    for (const std::string& print : prints_) out.raw(print);
    out.end_array();
    out.key("alert");
    if (alert_) {
        out.raw(*alert_);
    } else {
        out.null();
    }
    out.key("alert_age_ms");
    if (alert_) {
        // The age is sent rather than the time, as a steady clock's reading means nothing outside
        // this machine. An alert told 1.5 s ago gives 1500.
        const auto age = std::chrono::steady_clock::now() - alert_told_;
        out.integer(static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count()));
    } else {
        out.null();
    }
    // The object is finished and emitted inside the callback, while the snapshot it refers to is
    // at hand.
    feeds.with_snapshot([&](const FeedState::Snapshot& shown) {
        out.key("feed");
        out.raw(to_json_value(FeedStatePayload{shown.health, extras.luld_enabled, shown.luld_connected, shown.band})
                    .dump());
        out.member("start_ms", extras.start_ms);
        out.member("now_ms", extras.now_ms);
        out.end_object();
        window.emit(kPresentEvent, out.take());
    });
}

}  // namespace tessival::app
