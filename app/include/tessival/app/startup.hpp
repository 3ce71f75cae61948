// Start-up: from the command line and the settings file to a running window.
//
// run() installs the log, reads the command line (a line that cannot be
// parsed counts as empty), loads the settings file, merges the connection
// settings (the file wins), logs the start line, and hands the shell the
// command dispatcher and the setup hook. The shell's event loop then owns the
// main thread until the window closes; commands and background tasks run on
// a multi-threaded Asio runtime. Nothing is torn down or written at exit.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessival/app/app_state.hpp"
#include "tessival/app/commands.hpp"
#include "tessival/app/settings.hpp"
#include "tessival/core/config.hpp"

namespace tessival::app {

// What the setup hook receives from start-up.
struct StartupValues {
    AppSettings settings;
    // The command line's own connection settings, under the file's when a
    // window takes the settings file another window saved.
    AppSettings command_line;
    std::optional<std::string> symbol;
    std::uint64_t depth = 15;
    std::int32_t ibkr_rows = 10;
    bool luld_enabled = false;
    std::optional<std::uint64_t> large_size;
    std::uint32_t memory_minutes = 30;
    std::uint64_t disk_cap_mb = 2048;
};

// For each connection setting: the file's value if present, else the command line's.
AppSettings merge_settings(const SavedSettings& saved, const core::Args& args);
AppSettings merge_settings(const SavedSettings& saved, const AppSettings& command_line);

// What run() reads after installing the log: the command line (defaults when
// it cannot be parsed) and the settings file, merged.
StartupValues read_startup_values(int argc, const char* const* argv);

// Creates the shared state and, for a command-line symbol that is not blank,
// starts the auto-connect on the runtime without waiting for it.
std::shared_ptr<AppState> setup_app(const AppHandle& app, const StartupValues& values);

// How a command's outcome goes back to the page.
using CommandReply = std::function<void(CommandOutcome)>;

// The desktop shell: opens the window labelled "main" with the embedded
// page, calls `setup` with its window before the page is served, routes
// every command call to `dispatch`, and runs the event loop until the
// window is closed. An error means it could not be built or started.
class Shell {
public:
    using Setup = std::function<void(std::shared_ptr<Window>)>;
    using Dispatch = std::function<void(std::string message_json, CommandReply reply)>;

    virtual ~Shell() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;
    virtual core::Status run(Setup setup, Dispatch dispatch) = 0;
};

// The whole start-up sequence; returns the process's exit status.
int run(int argc, const char* const* argv, Shell& shell);

}  // namespace tessival::app
