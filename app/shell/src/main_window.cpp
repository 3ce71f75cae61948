#include "tessival/shell/main_window.hpp"

#include "tessival/shell/bridge_script.hpp"
#include "tessival/shell/main_thread.hpp"

namespace tessival::shell {

namespace {

core::Status window_closed() { return core::unexpected("the window `main` is closed"); }

}  // namespace

void MainWindowHandle::emit(std::string_view event, std::string payload_json) {
    // Built here, on the sender's thread; the GTK thread only hands it over.
    std::string script = event_script(event, payload_json);
    post_to_main_thread([widgets = widgets_, script = std::move(script)] {
        if (widgets->view == nullptr) return;
        webkit_web_view_evaluate_javascript(widgets->view, script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

void MainWindowHandle::set_title(std::string title) {
    post_to_main_thread([widgets = widgets_, title = std::move(title)] {
        if (widgets->window != nullptr) gtk_window_set_title(widgets->window, title.c_str());
    });
}

core::Status MainWindowHandle::set_always_on_top(bool enabled) {
    if (!widgets_->open) return window_closed();
    post_to_main_thread([widgets = widgets_, enabled] {
        if (widgets->window != nullptr) gtk_window_set_keep_above(widgets->window, enabled ? TRUE : FALSE);
    });
    return core::ok();
}

core::Status MainWindowHandle::close() {
    if (!widgets_->open) return window_closed();
    post_to_main_thread([widgets = widgets_] {
        if (widgets->window != nullptr) gtk_window_close(widgets->window);
    });
    return core::ok();
}

}  // namespace tessival::shell
