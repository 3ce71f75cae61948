// The desktop shell on GTK 3 and WebKitGTK 4.1.
//
// run() installs the GLib log writer, opens the display and starts the page
// at once, since the web process takes the longest to come up: an
// ephemeral web context (nothing stored on disk, minimal caches) serving the
// embedded page, the bridge, the navigation guard, software rendering
// (accelerated compositing costs this page about three times the CPU and a
// third more memory) and, under WebDriver, automation. The UI process keeps
// GL out of itself from construction on (GlFreeUiProcess), so a GtkShell is
// built first thing in main. The setup hook receives the window handle
// before the page is loaded. A GtkApplication ("com.vellmarch.tessival", not
// unique) then builds the window labelled "main" around the view and runs
// until the window is closed.
//
// Built with a page's HTML, the shell loads that page instead of the
// embedded one, in the app's origin: everything else stays the same, which
// is what the start-up benchmark's floor (an empty page) needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessival/app/startup.hpp"
#include "tessival/shell/gl_free_ui_process.hpp"

namespace tessival::shell {

class GtkShell final : public app::Shell {
public:
    GtkShell() = default;
    explicit GtkShell(std::string page_html) : page_html_(std::move(page_html)) {}

    [[nodiscard]] std::string_view name() const override { return "WebKitGTK"; }
    core::Status run(Setup setup, Dispatch dispatch) override;

private:
    GlFreeUiProcess gl_free_;
    std::optional<std::string> page_html_;
};

}  // namespace tessival::shell
