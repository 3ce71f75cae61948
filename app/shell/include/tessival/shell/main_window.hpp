// The window labelled "main" and the web view inside it.
//
// MainWindowWidgets is the one record the shell's parts share about the
// window: its pointers are read and written on the GTK thread only, and are
// cleared when GTK destroys the window, so work that arrives late finds
// nullptr instead of a dead widget. `open` may be read from any thread.
//
// MainWindowHandle is what the back end holds (app::Window): every call
// queues its work for the GTK thread and returns at once. An event's script
// text is built on the calling thread, so the GTK thread only hands it to
// WebKit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "tessival/app/window.hpp"

namespace tessival::shell {

struct MainWindowWidgets {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::atomic<bool> open{false};
};

class MainWindowHandle final : public app::Window {
public:
    explicit MainWindowHandle(std::shared_ptr<MainWindowWidgets> widgets) : widgets_(std::move(widgets)) {}

    void emit(std::string_view event, std::string payload_json) override;
    void set_title(std::string title) override;
    core::Status set_always_on_top(bool enabled) override;
    core::Status close() override;

private:
    std::shared_ptr<MainWindowWidgets> widgets_;
};

}  // namespace tessival::shell
