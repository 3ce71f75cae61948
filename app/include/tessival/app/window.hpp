// What the back end may ask of the window, and nothing more: send an event
// to the page, retitle the window labelled "main", keep it on top, close it.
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

class Window {
public:
    virtual ~Window() = default;

    // Sends a named event with a JSON payload to the page.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // Sets the title of the window labelled "main", if that window exists.
    virtual void set_title(std::string title) = 0;

    virtual core::Status set_always_on_top(bool enabled) = 0;

    virtual core::Status close() = 0;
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

    [[nodiscard]] std::vector<Event> events() const;
    [[nodiscard]] std::vector<Event> events_named(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> titles() const;
    [[nodiscard]] std::vector<bool> always_on_top_calls() const;
    [[nodiscard]] int close_calls() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> titles_;
    std::vector<bool> always_on_top_;
    int close_calls_ = 0;
};

}  // namespace tessival::app
