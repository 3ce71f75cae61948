// What the back end may ask of the window, and nothing more: send an event
// to the page, retitle the window labelled "main", keep it on top, close it,
// call the trader with a desktop notification.
//
// The GTK shell implements it for the real window; tests use the recording
// implementation below. Every call may come from any thread of the runtime;
// implementations hand the work to their own thread and never block on it
// for long. Event delivery failures are the implementation's to swallow.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tessival/core/expected.hpp"

namespace tessival::app {

// An alert as the desktop shows it: "ABAT 4.21 ≥ 4.20" over
// "price alert · 09:41:07", and a short sound when the trader asked for one.
struct AlertNotice {
    std::string summary;
    std::string body;
    bool sound = false;

    friend bool operator==(const AlertNotice&, const AlertNotice&) = default;
};

class Window {
public:
    virtual ~Window() = default;

    // Sends a named event with a JSON payload to the page.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // Sets the title of the window labelled "main", if that window exists.
    virtual void set_title(std::string title) = 0;

    virtual core::Status set_always_on_top(bool enabled) = 0;

    virtual core::Status close() = 0;

    // Calls the trader: a desktop notification whose default action raises
    // the window, the urgency hint while the window is not focused, the sound
    // when asked. Without a notification service the page's alert line is
    // all there is; that is the implementation's to report, never an error.
    virtual void notify(AlertNotice notice) = 0;

    // The least width the page's text size and layout need: the window's
    // minimum width becomes `width` pixels, and a narrower window grows to
    // it. A window that cannot be resized leaves it.
    virtual void set_least_width(int /*width*/) {}
};

// Remembers every call, for tests and for running the back end headless.
class RecordingWindow final : public Window {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    void emit(std::string_view event, std::string payload_json) override;
    void set_title(std::string title) override;
    core::Status set_always_on_top(bool enabled) override;
    core::Status close() override;
    void notify(AlertNotice notice) override;
    void set_least_width(int width) override;

    [[nodiscard]] std::vector<Event> events() const;
    [[nodiscard]] std::vector<Event> events_named(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> titles() const;
    [[nodiscard]] std::vector<bool> always_on_top_calls() const;
    [[nodiscard]] int close_calls() const;
    [[nodiscard]] std::vector<AlertNotice> notices() const;
    [[nodiscard]] std::vector<int> least_widths() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> titles_;
    std::vector<bool> always_on_top_;
    int close_calls_ = 0;
    std::vector<AlertNotice> notices_;
    std::vector<int> least_widths_;
};

}  // namespace tessival::app
