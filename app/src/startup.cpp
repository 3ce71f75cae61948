#include "tessival/app/startup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "tessival/app/command_args.hpp"
#include "tessival/app/depth_stream.hpp"
#include "tessival/app/symbol.hpp"
#include "tessival/app/user_files_watch.hpp"
#include "tessival/app/view_file.hpp"
#include "tessival/core/logging.hpp"
#include "user_file_lock.hpp"

namespace tessival::app {

namespace asio = boost::asio;
using core::log_target::gui;

namespace {

// The command line's symbol, held to the rules of the connect command.
asio::awaitable<core::Status> connect_typed(AppHandle app, std::shared_ptr<AppState> state, std::string typed) {
    auto symbol = symbol_to_connect(typed);
    if (!symbol) co_return core::unexpected(symbol.error());
    co_return co_await start_stream(app, std::move(state), std::move(*symbol));
}

asio::awaitable<void> auto_connect(AppHandle app, std::shared_ptr<AppState> state, std::string typed) {
    auto connected = co_await connect_typed(app, std::move(state), std::move(typed));
    if (!connected) core::log::error(gui, "Auto-connect failed: {}", connected.error());
}

// The runtime of commands and background tasks: one io_context, two threads.
// Two, not one a core: each wake-up of the relay reader makes the thread
// that waited on the socket hand the wait over to another idle thread, so
// every idle thread switches once per socket read; one stream's reader and
// four consumers, the commands and the spill's hand-overs keep two busy at
// most (the ingest figures are measured on two). Named "runtime-N" so that
// per-thread figures tell them from GTK's and WebKit's threads.
constexpr unsigned kRuntimeThreads = 2;

class Runtime {
public:
    Runtime() : work_(context_.get_executor()) {
        for (unsigned i = 0; i < kRuntimeThreads; ++i) {
            threads_.emplace_back([this, i] {
                const std::string name = "runtime-" + std::to_string(i + 1);
                pthread_setname_np(pthread_self(), name.c_str());
                context_.run();
            });
        }
    }
    ~Runtime() {
        work_.reset();
        context_.stop();
        for (auto& thread : threads_) thread.join();
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    [[nodiscard]] asio::any_io_executor executor() { return context_.get_executor(); }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    // Declared last, so the context and its guard exist before the first thread starts.
    std::vector<std::thread> threads_;
};

// Where and how much of each stream's session is kept; the spill files
// left by windows that are gone removed first.
SessionKeeping session_keeping(const StartupValues& values) {
    SessionKeeping keeping;
    keeping.memory_span = core::SessionTime{values.memory_minutes} * 60'000 * core::kNanosPerMilli;
    keeping.disk_cap = values.disk_cap_mb << 20;
    keeping.directory = sessions_directory();
    if (!keeping.directory) return keeping;
    const auto stale = remove_stale_spills(*keeping.directory);
    if (!stale) {
        core::log::warn(gui, "Stale session files were not removed: {}", stale.error());
    } else if (stale->files > 0) {
        core::log::info(gui, "Removed {} stale session file{} ({:.1f} MiB) from {}", stale->files,
                        stale->files == 1 ? "" : "s", static_cast<double>(stale->bytes) / (1 << 20),
                        keeping.directory->string());
    }
    return keeping;
}

}  // namespace

AppSettings merge_settings(const SavedSettings& saved, const AppSettings& command_line) {
    return AppSettings{saved.remote.value_or(command_line.remote), saved.api_key ? saved.api_key : command_line.api_key,
                       saved.luld_ws_url.value_or(command_line.luld_ws_url)};
}

AppSettings merge_settings(const SavedSettings& saved, const core::Args& args) {
    return merge_settings(saved, AppSettings{args.remote, args.api_key, args.luld_ws_url});
}

StartupValues read_startup_values(int argc, const char* const* argv) {
    // A command line that cannot be parsed (or asks for help) counts as empty.
    auto parsed = core::parse_args(argc, argv);
    const core::Args args = parsed ? *parsed : core::Args{};
    const SavedSettings saved = load_settings();
    return StartupValues{merge_settings(saved, args),
                         AppSettings{args.remote, args.api_key, args.luld_ws_url},
                         args.symbol,
                         args.depth,
                         args.ibkr_rows,
                         args.luld_enabled,
                         args.large_size,
                         args.memory_minutes,
                         args.disk_cap_mb};
}

std::shared_ptr<AppState> setup_app(const AppHandle& app, const StartupValues& values) {
    std::optional<std::int64_t> large_print_size;
    if (values.large_size) {
        large_print_size = static_cast<std::int64_t>(
            std::min<std::uint64_t>(*values.large_size, std::numeric_limits<std::int64_t>::max()));
    }
    // The view kept by the last window; the defaults when there is none to read.
    const auto view_file = view_file_path();
    LoadedView view;
    std::error_code unseen;
    if (view_file && std::filesystem::exists(*view_file, unseen)) {
        auto lock = UserFileLock::take(*view_file, FileLockMode::Exclusive);
        view = load_view_file(*view_file, std::chrono::system_clock::now());
        if (view.problem) core::log::warn(gui, "{}", *view.problem);
    }
    const int kept_width = least_window_width(view.view.choices);
    const int kept_panel = side_panel_width(view.view.choices);
    auto state = std::make_shared<AppState>(
        values.settings, values.ibkr_rows, values.depth, values.luld_enabled, DisplayOptionsPayload{values.large_size},
        load_alerts(large_print_size, std::chrono::system_clock::now()), std::move(view.view), view.text.value_or(""));
    state->view_file = view_file;
    // A kept text size, layout or open heatmap that needs more room than today's window.
    if (kept_width > least_window_width(ViewChoices{}) || kept_panel > 0)
        app.window->set_widths(kept_width, kept_panel);
    state->session_keeping = session_keeping(values);
    // What other windows of the user write into the shared files.
    watch_user_files(app, state, values.command_line);
    // A blank symbol means none: nothing to connect to, nothing to report.
    if (values.symbol && !normalise_symbol(*values.symbol).empty()) {
        asio::co_spawn(app.executor, auto_connect(app, state, *values.symbol), asio::detached);
    }
    return state;
}

int run(int argc, const char* const* argv, Shell& shell) {
    // The log first, so that everything after it can be logged.
    try {
        core::install_logger();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 101;
    }

    // The command line and the settings file, merged (the file wins).
    const StartupValues values = read_startup_values(argc, argv);

    // The start line.
    core::log::info(gui, "Starting Tessival GUI ({})", shell.name());

    // The shell with the command dispatcher and the setup hook, until the window closes.
    Runtime runtime;
    std::shared_ptr<AppState> state;
    AppHandle app{runtime.executor(), nullptr};
    auto setup = [&](std::shared_ptr<Window> window) {
        app.window = std::move(window);
        state = setup_app(app, values);
    };
    auto dispatch = [&](std::string message_json, CommandReply reply) {
        asio::co_spawn(
            app.executor,
            [](AppHandle handle, std::shared_ptr<AppState> shared, std::string text,
               CommandReply done) -> asio::awaitable<void> {
                auto message = parse_command_message(text);
                if (!message) {
                    done(core::unexpected(message.error()));
                    co_return;
                }
                done(co_await answer_command(handle, shared, message->command, std::move(message->args)));
            }(app, state, std::move(message_json), std::move(reply)),
            asio::detached);
    };
    const core::Status ran = shell.run(setup, dispatch);

    // A shell that could not be built or started is fatal.
    if (!ran) {
        core::log::error(gui, "error while running {} application: {}", shell.name(), ran.error());
        std::fprintf(stderr, "error while running %s application: %s\n", std::string(shell.name()).c_str(),
                     ran.error().c_str());
        return 101;
    }
    return 0;
}

}  // namespace tessival::app
