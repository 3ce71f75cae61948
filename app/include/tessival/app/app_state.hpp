// The one shared application state that every command and background task
// works on.
//
// Every member sits behind its own asynchronous lock (Guarded), taken one at
// a time and held only to copy a value in or out, never across network I/O.
// Two exceptions: start_stream and disconnect_stream hold `connect_lock` for
// their whole run, and get_state takes symbol, connected, depth, ibkr_rows,
// company_info, stats_visible, always_on_top in that order and holds all
// seven until its snapshot is built; any code that needs several of these at
// once takes them in that order. The lock of a task-handle member is held
// while the task taken out of it is aborted and awaited. `refresh_requested`
// is an atomic. `display_options` is fixed at start-up and read without a
// lock. The depth task takes `session` while it holds `book`, never the
// reverse; the rewind commands take `depth` before `session`. The LULD
// switch holds `connect_lock` too, so a switch, a connect and a disconnect
// never interleave. `feed_state` has a lock of its own, held only to record
// a value and queue its event; so has `shown`, which takes `feed_state`'s
// inside its own when it sends a present, never the reverse. `alerts` is taken after `book` and `session`
// when held with them; `alerts_save_lock` is taken before `alerts` and held
// across a read or write of the alerts file, so this window's file steps go
// one at a time. `settings_save_lock` is taken before `settings`, never
// held with another lock. `view_save_lock` is taken before `symbol`,
// `view` and `view_file_text`.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tessival/app/alerts.hpp"
#include "tessival/app/feed_state.hpp"
#include "tessival/app/payloads.hpp"
#include "tessival/app/session_spill_file.hpp"
#include "tessival/app/shown_stream.hpp"
#include "tessival/app/view.hpp"
#include "tessival/app/window.hpp"
#include "tessival/async/guarded.hpp"
#include "tessival/async/mutex.hpp"
#include "tessival/async/task.hpp"
#include "tessival/async/watch.hpp"
#include "tessival/core/book.hpp"
#include "tessival/core/heatmap_columns.hpp"
#include "tessival/net/feed_client.hpp"
#include "tessival/core/metrics.hpp"
#include "tessival/core/session_history.hpp"
#include "tessival/core/volume_at_price.hpp"

namespace tessival::app {

// The live connection settings.
struct AppSettings {
    std::string remote;
    std::optional<std::string> api_key;
    std::string luld_ws_url;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// What the tasks need of the application: the runtime to start tasks on and
// the window to send events to.
struct AppHandle {
    boost::asio::any_io_executor executor;
    std::shared_ptr<Window> window;

    template <class Payload>
    void emit(const Payload& payload) const {
        window->emit(Payload::event, to_json(payload));
    }
};

// How each stream's session is kept: set at start-up, before any connect.
struct SessionKeeping {
    core::SessionTime memory_span = core::kKeepSpan;
    std::uint64_t disk_cap = core::kSpillByteCap;
    std::optional<std::filesystem::path> directory;  // of the spill files; none: nothing goes to disk
};

// The kept session of the last stream: none before the first connect.
// Once its stream is torn down the session ends, and its "now" stays at
// that end, so that the kept span stays where it was.
struct KeptSession {
    KeptSession() = default;
    KeptSession(std::chrono::steady_clock::time_point start, core::SessionHistory kept,
                std::shared_ptr<SessionSpillFile> spill_file = nullptr)
        : began(start), history(std::move(kept)), spill(std::move(spill_file)) {}

    std::optional<std::chrono::steady_clock::time_point> began;
    core::SessionHistory history;
    std::optional<core::SessionTime> ended;
    // The file the history spills to, if any; its name goes when the stream ends.
    std::shared_ptr<SessionSpillFile> spill;
    // The prints' volume at each price, classified by the book at their
    // arrival: the depth task notes the book and classifies, the trades task
    // adds the prints.
    core::VolumeAtPrice volumes;
    // The book folded into the heatmap's columns as the depth task keeps its
    // records; built whether or not the panel is open, so it opens on the
    // whole session.
    core::HeatmapColumns heatmap;

    // Session time of a moment, once a session began.
    [[nodiscard]] core::SessionTime since_began(std::chrono::steady_clock::time_point moment) const {
        return began ? std::chrono::duration_cast<std::chrono::nanoseconds>(moment - *began).count() : 0;
    }
    [[nodiscard]] core::SessionTime now() const {
        return ended ? *ended : since_began(std::chrono::steady_clock::now());
    }
    // The stream ended now; a session already ended keeps its end.
    void end() {
        if (began && !ended) ended = now();
    }
};

// The window title while no stream runs.
inline constexpr std::string_view kIdleTitle = "vmL2";

// The window's title: what the stream's state calls for, marked while the
// trader looks at a past moment. `generation` counts the requests that take
// the mark off (a return to live, a new stream): a rewind marks the title
// only while the generation it started under is still current, so the title
// always ends as the last request left it.
struct WindowTitle {
    std::string base;
    bool rewinding = false;
    std::uint64_t generation = 0;

    [[nodiscard]] std::string text() const { return rewinding ? base + " (rewind)" : base; }
};

template <class T>
using Guarded = async::Guarded<T>;
using StopSender = async::WatchSender<bool>;
using StopReceiver = async::WatchReceiver<bool>;
using TaskSlot = Guarded<std::optional<async::TaskHandle>>;

// Copies a member out under its lock.
template <class T>
boost::asio::awaitable<T> load(Guarded<T>& member) {
    auto locked = co_await member.lock();
    co_return *locked;
}

// Replaces a member's value under its lock.
template <class T>
boost::asio::awaitable<void> store(Guarded<T>& member, std::type_identity_t<T> value) {
    auto locked = co_await member.lock();
    *locked = std::move(value);
}

struct AppState {
    AppState(AppSettings start_settings, std::int32_t start_ibkr_rows, std::uint64_t start_depth,
             bool start_luld_enabled, DisplayOptionsPayload start_display_options, AlertsState start_alerts = {},
             ViewState start_view = {}, std::string start_view_text = {})
        : ibkr_rows(start_ibkr_rows),
          depth(start_depth),
          luld_enabled(start_luld_enabled),
          display_options(start_display_options),
          view(std::move(start_view)),
          view_file_text(std::move(start_view_text)),
          alerts(std::move(start_alerts)),
          settings(std::move(start_settings)) {}

    // The depth stream.
    Guarded<core::L2Book> book{std::string{}};
    Guarded<core::MetricsTracker> metrics;
    Guarded<std::optional<std::string>> symbol;
    Guarded<bool> connected{false};
    Guarded<std::optional<CompanyInfoPayload>> company_info;
    Guarded<std::int32_t> ibkr_rows;
    Guarded<std::uint64_t> depth;
    Guarded<std::optional<StopSender>> shutdown_tx;
    TaskSlot depth_task;
    TaskSlot trades_task;
    TaskSlot rtvolume_task;
    TaskSlot info_task;
    Guarded<double> total_volume{0.0};
    Guarded<double> vwap{0.0};

    // Switches of the page.
    Guarded<bool> stats_visible{true};
    Guarded<bool> always_on_top{false};
    Guarded<bool> luld_enabled;

    // How the page marks large orders and prints, from the command line.
    const DisplayOptionsPayload display_options;

    // The relay client of the running stream; it ends with the stream.
    TaskSlot relay_task;

    // The LULD feed.
    TaskSlot luld_task;

    // What the page was last told of both feeds, for a page that loads late.
    const std::shared_ptr<FeedState> feed_state = std::make_shared<FeedState>();
    // What the page was last told of the stream (book, prints, alert), for a
    // page that loads late.
    const std::shared_ptr<ShownStream> shown = std::make_shared<ShownStream>();

    // The kept session, written by the consumers, read by the rewind commands.
    Guarded<KeptSession> session;
    Guarded<WindowTitle> title{WindowTitle{std::string(kIdleTitle)}};

    // How the trader reads the book (grouping per symbol, the page's
    // choices); the depth task takes it inside `book`.
    Guarded<ViewState> view;
    // The view file's text as this window last read or wrote it, so that
    // its own writes are known; taken after `view` when held with it.
    Guarded<std::string> view_file_text;
    // Held across a change of the view and its file's write, and while
    // another window's file is taken: one step at a time in this window.
    async::AsyncMutex view_save_lock;
    // Where the view is kept (none: nowhere); set before any command.
    std::optional<std::filesystem::path> view_file;

    // The trader's alert rules and the engine watching the running stream.
    Guarded<AlertsState> alerts;
    async::AsyncMutex alerts_save_lock;

    // Reconnect pause and liveness figures of both feed clients: the
    // defaults in the program, shorter in tests. Set before any connect.
    net::FeedTiming feed_timing;
    // How each stream's session is kept; set before any connect.
    SessionKeeping session_keeping;

    Guarded<AppSettings> settings;
    // Held from setting the live settings to the end of the file's write,
    // and while another window's file is taken: this window's own save is
    // never taken for another's.
    async::AsyncMutex settings_save_lock;
    async::AsyncMutex connect_lock;
    std::atomic<bool> refresh_requested{false};
};

}  // namespace tessival::app
