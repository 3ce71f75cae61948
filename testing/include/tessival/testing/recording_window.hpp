// The test kit's window: a Window that remembers every call the back end
// makes of it (events with their payloads, titles, always-on-top, closes,
// desktop notices, least widths), so a test reads what the page and the
// desktop would have been told. Any thread may call it; it locks once per
// call and per reading.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tessival/app/window.hpp"

namespace tessival::testing {

// Remembers every call the back end makes of its window.
class RecordingWindow final : public app::Window {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    void emit(std::string_view event, std::string payload_json) override;
    void set_title(std::string title) override;
    core::Status set_always_on_top(bool enabled) override;
    core::Status close() override;
    void notify(app::AlertNotice notice) override;
    void set_least_width(int width) override;
    void set_widths(int least_width, int side_panel_width) override;

    [[nodiscard]] std::vector<Event> events() const;
    [[nodiscard]] std::vector<Event> events_named(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> titles() const;
    [[nodiscard]] std::vector<bool> always_on_top_calls() const;
    [[nodiscard]] int close_calls() const;
    [[nodiscard]] std::vector<app::AlertNotice> notices() const;
    [[nodiscard]] std::vector<int> least_widths() const;
    // The side panel's width given with each least width
    [[nodiscard]] std::vector<int> side_panel_widths() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> titles_;
    std::vector<bool> always_on_top_;
    int close_calls_ = 0;
    std::vector<app::AlertNotice> notices_;
    std::vector<int> least_widths_;
    std::vector<int> side_panel_widths_;
};

}  // namespace tessival::testing
