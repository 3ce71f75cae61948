// What the back end may ask of the window, and nothing more: send an event
// to the page, retitle the window labelled "main", keep it on top, close it,
// call the trader with a desktop notification, size it for the page's layout.
//
// The GTK shell implements it for the real window; tests use the test kit's
// RecordingWindow (testing/). Every call may come from any thread of the runtime;
// implementations hand the work to their own thread and never block on it
// for long. Event delivery failures are the implementation's to swallow.
#pragma once

#include <string>
#include <string_view>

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

    // The least width as above, and the width of the side panel the page
    // holds beside its ladder (0: none), counted in `least_width`: the
    // window grows or shrinks by the panel's change, so the rest of the
    // page keeps its size, and never gets narrower than the least width.
    // Without a side panel to size, it is set_least_width.
    virtual void set_widths(int least_width, int /*side_panel_width*/) { set_least_width(least_width); }
};

}  // namespace tessival::app
