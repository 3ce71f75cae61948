#include "tessival/app/commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "tessival/app/alerts.hpp"
#include "tessival/app/command_args.hpp"
#include "tessival/app/command_table.hpp"
#include "tessival/app/depth_stream.hpp"
#include "tessival/app/heatmap.hpp"
#include "tessival/app/luld_feed.hpp"
#include "tessival/app/rewind.hpp"
#include "tessival/app/settings.hpp"
#include "tessival/app/symbol.hpp"
#include "tessival/app/view_file.hpp"
#include "tessival/core/logging.hpp"

namespace tessival::app {

namespace asio = boost::asio;
using core::log_target::gui;

namespace {

using Json = nlohmann::ordered_json;

// A smaller request is raised to this without an error: 3 becomes 10, while 25 stays 25.
constexpr std::uint64_t kMinDepth = 10;

// The answer of a command with no result: JSON null, which is a success and not an error.
CommandResult nothing() { return Json(nullptr); }

asio::awaitable<CommandResult> connect(AppHandle app, std::shared_ptr<AppState> state, const CommandArgs& args) {
    auto symbol_arg = args.string("symbol");
    if (!symbol_arg) co_return core::unexpected(symbol_arg.error());
    auto depth = args.unsigned_integer("depth");
    if (!depth) co_return core::unexpected(depth.error());

    auto symbol = symbol_to_connect(*symbol_arg);
    if (!symbol) co_return core::unexpected(symbol.error());
    co_await store(state->depth, std::max(*depth, kMinDepth));
    auto connected = co_await start_stream(app, state, std::move(*symbol));
    if (!connected) co_return core::unexpected(connected.error());
    co_return nothing();
}

asio::awaitable<CommandResult> set_depth(AppHandle /*app*/, std::shared_ptr<AppState> state, const CommandArgs& args) {
    auto depth = args.unsigned_integer("depth");
    if (!depth) co_return core::unexpected(depth.error());
    co_await store(state->depth, std::max(*depth, kMinDepth));
    // Makes the next tick of consume_depth send an event even if the book has not changed. The
    // depth must be stored first: a tick between the two steps would otherwise use up the request
    // and send the old depth.
    state->refresh_requested.store(true);
    co_return nothing();
}

asio::awaitable<CommandResult> set_stats_visible(AppHandle /*app*/, std::shared_ptr<AppState> state,
                                                 const CommandArgs& args) {
    auto visible = args.boolean("visible");
    if (!visible) co_return core::unexpected(visible.error());
    co_await store(state->stats_visible, *visible);
    co_return nothing();
}

asio::awaitable<CommandResult> set_always_on_top(AppHandle app, std::shared_ptr<AppState> state,
                                                 const CommandArgs& args) {
    auto enabled = args.boolean("enabled");
    if (!enabled) co_return core::unexpected(enabled.error());
    co_await store(state->always_on_top, *enabled);
    auto done = app.window->set_always_on_top(*enabled);
    if (!done) co_return core::unexpected(done.error());
    co_return nothing();
}

asio::awaitable<CommandResult> set_luld_enabled(AppHandle app, std::shared_ptr<AppState> state,
                                                const CommandArgs& args) {
    auto enabled = args.boolean("enabled");
    if (!enabled) co_return core::unexpected(enabled.error());
    // Ordered with connects and disconnects: whatever their interleaving, the
    // feed runs exactly while LULD is on and a stream runs.
    auto switching = co_await state->connect_lock.lock();
    // Written under connect_lock because start_stream, holding the same lock, reads it last to
    // decide whether to start the feed.
    co_await store(state->luld_enabled, *enabled);
    if (*enabled) {
        // Restart the feed for the running stream; without one it starts with the next connect.
        const bool connected = co_await load(state->connected);
        // The symbol alone does not prove that a stream runs: tear_down_stream clears connected
        // but leaves the symbol set.
        if (!connected) co_return nothing();
        const std::optional<std::string> symbol = co_await load(state->symbol);
        if (!symbol) co_return nothing();
        co_await start_luld_task(app, state, *symbol);
    } else {
        co_await stop_luld_task(state);
        // Sent whether or not a feed task was running, so the page is told in either case that the
        // link is down.
        state->feed_state->send_luld_connected(*app.window, false);
    }
    co_return nothing();
}

asio::awaitable<CommandResult> get_state(AppHandle /*app*/, std::shared_ptr<AppState> state,
                                         const CommandArgs& /*args*/) {
    // Seven locks in their fixed order, all held until the snapshot is built.
    auto symbol = co_await state->symbol.lock();
    auto connected = co_await state->connected.lock();
    auto depth = co_await state->depth.lock();
    auto ibkr_rows = co_await state->ibkr_rows.lock();
    auto company_info = co_await state->company_info.lock();
    auto stats_visible = co_await state->stats_visible.lock();
    auto always_on_top = co_await state->always_on_top.lock();
    const StatePayload payload{*symbol, *connected, *depth, *ibkr_rows, *company_info, *stats_visible, *always_on_top};
    co_return to_json_value(payload);
}

// What the page shows of both feeds, for a page that loads while a stream runs.
asio::awaitable<CommandResult> get_feed_state(AppHandle /*app*/, std::shared_ptr<AppState> state,
                                              const CommandArgs& /*args*/) {
    const bool luld_enabled = co_await load(state->luld_enabled);
    // Health, LULD link and band come from one snapshot call, while the switch was read separately
    // just before it and may be a moment older.
    FeedState::Snapshot shown = state->feed_state->snapshot();
    co_return to_json_value(FeedStatePayload{shown.health, luld_enabled, shown.luld_connected, std::move(shown.band)});
}

// How much memory the kept session holds and the most it may hold, for
// figures that set the process's growth against it.
asio::awaitable<CommandResult> get_kept_session(AppHandle /*app*/, std::shared_ptr<AppState> state,
                                                const CommandArgs& /*args*/) {
    auto session = co_await state->session.lock();
    Json answer{{"memory_bytes", session->history.memory_bytes()}, {"byte_cap", session->history.byte_cap()}};
    co_return answer;
}

asio::awaitable<CommandResult> get_settings(AppHandle /*app*/, std::shared_ptr<AppState> state,
                                            const CommandArgs& /*args*/) {
    const AppSettings settings = co_await load(state->settings);
    // An absent key is shown as an empty string, and save turns an empty string back into no key,
    // so saving the values unchanged keeps that meaning.
    co_return to_json_value(SettingsPayload{settings.remote, settings.api_key.value_or(""), settings.luld_ws_url});
}

// Fixed at start-up: no lock to take.
asio::awaitable<CommandResult> get_display_options(AppHandle /*app*/, std::shared_ptr<AppState> state,
                                                   const CommandArgs& /*args*/) {
    co_return to_json_value(state->display_options);
}

asio::awaitable<CommandResult> save(AppHandle app, std::shared_ptr<AppState> state, const CommandArgs& args) {
    auto remote = args.string("remote");
    if (!remote) co_return core::unexpected(remote.error());
    auto api_key_arg = args.string("apiKey");
    if (!api_key_arg) co_return core::unexpected(api_key_arg.error());
    auto luld_ws_url = args.string("luldWsUrl");
    if (!luld_ws_url) co_return core::unexpected(luld_ws_url.error());

    // A URL that can never work changes nothing: neither the live settings nor the file.
    auto usable = check_setting_urls(*remote, *luld_ws_url);
    if (!usable) co_return core::unexpected(usable.error());

    // The live settings first: new streams use them from here on.
    const std::optional<std::string> api_key =
        api_key_arg->empty() ? std::nullopt : std::optional<std::string>(*api_key_arg);
    // Then the file; a failed save keeps the live values and does not
    // reconnect. The last window to save wins; the others hear of it.
    {
        auto saving = co_await state->settings_save_lock.lock();
        {
            auto live = co_await state->settings.lock();
            *live = AppSettings{*remote, api_key, *luld_ws_url};
        }
        auto saved = save_settings(*remote, api_key, *luld_ws_url);
        if (!saved) co_return core::unexpected(saved.error());
    }

    // A running stream restarts with the new URLs and key.
    const std::optional<std::string> symbol = co_await load(state->symbol);
    if (!symbol) co_return nothing();
    const bool connected = co_await load(state->connected);
    if (!connected) co_return nothing();
    auto reconnected = co_await start_stream(app, state, *symbol);
    if (!reconnected) co_return core::unexpected(reconnected.error());
    co_return nothing();
}

asio::awaitable<CommandResult> close_window(AppHandle app, std::shared_ptr<AppState> /*state*/,
                                            const CommandArgs& /*args*/) {
    auto closed = app.window->close();
    if (!closed) co_return core::unexpected(closed.error());
    co_return nothing();
}

asio::awaitable<CommandResult> disconnect(AppHandle app, std::shared_ptr<AppState> state, const CommandArgs& /*args*/) {
    // Waits for a connect in progress, and succeeds without a running stream too, since empty task
    // slots are passed over.
    co_await disconnect_stream(app, state);
    co_return nothing();
}

asio::awaitable<CommandResult> return_to_live(AppHandle app, std::shared_ptr<AppState> state,
                                              const CommandArgs& /*args*/) {
    // Not a coroutine: it passes on the awaitable of rewind_live and only fits that call to the
    // Handler signature.
    return rewind_live(std::move(app), std::move(state));
}

asio::awaitable<CommandResult> save_recording_now(AppHandle /*app*/, std::shared_ptr<AppState> state,
                                                  const CommandArgs& args) {
    // The args reference stays good after this plain function returns, because it names the
    // dispatcher's reader, which lives until the awaitable has finished.
    return save_recording(std::move(state), args);
}

asio::awaitable<CommandResult> get_alert_rules(AppHandle /*app*/, std::shared_ptr<AppState> state,
                                               const CommandArgs& /*args*/) {
    // Awaited here instead of passed on, because current_alert_rules yields plain JSON that still
    // has to become a CommandResult.
    co_return co_await current_alert_rules(std::move(state));
}

asio::awaitable<CommandResult> set_alert_rules(AppHandle app, std::shared_ptr<AppState> state,
                                               const CommandArgs& args) {
    auto rules = args.list("rules");
    if (!rules) co_return core::unexpected(rules.error());
    std::optional<bool> sound;
    if (args.has("sound")) {
        auto given = args.boolean("sound");
        if (!given) co_return core::unexpected(given.error());
        sound = *given;
    }
    std::optional<nlohmann::json> base;
    if (args.has("base")) {
        auto given = args.list("base");
        if (!given) co_return core::unexpected(given.error());
        base = *given;
    }
    auto replaced = co_await replace_alert_rules(std::move(app), std::move(state), *rules, sound, base);
    if (!replaced) co_return core::unexpected(replaced.error());
    co_return std::move(*replaced);
}

// A page that loads shows the stream as it is now, live: the present comes
// as an event, in order with every other, so the page applies it and then
// whatever follows. A page that loads is never rewound, so the title loses
// its mark and any rewind still on its way is outdated.
asio::awaitable<CommandResult> get_present(AppHandle app, std::shared_ptr<AppState> state,
                                           const CommandArgs& /*args*/) {
    PresentExtras extras;
    extras.luld_enabled = co_await load(state->luld_enabled);
    {
        auto session = co_await state->session.lock();
        if (session->began) {
            extras.start_ms = session->history.start() / core::kNanosPerMilli;
            extras.now_ms = session->now() / core::kNanosPerMilli;
        }
    }
    co_await retitle(app, *state, std::nullopt, false);
    state->shown->send_present(*app.window, *state->feed_state, extras);
    co_return nothing();
}

// The view of the shown symbol.
asio::awaitable<CommandResult> get_view(AppHandle /*app*/, std::shared_ptr<AppState> state,
                                        const CommandArgs& /*args*/) {
    const std::optional<std::string> symbol = co_await load(state->symbol);
    auto view = co_await state->view.lock();
    co_return view_json(*view, symbol);
}

// Changes the view: every member given is checked before any is taken; the
// page hears the whole view, and the ladder is rebuilt at the next tick.
// The change is merged into the view file as it stands (what another
// window changed meanwhile stays) and the window takes the merged view; a
// refused change writes nothing. A file that cannot be written leaves the
// change in this window only, with a WARN.
asio::awaitable<CommandResult> set_view(AppHandle app, std::shared_ptr<AppState> state, const CommandArgs& args) {
    auto saving = co_await state->view_save_lock.lock();
    const std::optional<std::string> symbol = co_await load(state->symbol);
    ViewState changed = co_await load(state->view);
    const ViewState known = changed;
    if (auto checked = apply_view_change(changed, args, symbol); !checked) co_return core::unexpected(checked.error());
    std::optional<std::string> text;
    if (state->view_file) {
        auto merged = merge_view_change(*state->view_file, args, symbol, known, std::chrono::system_clock::now());
        if (merged) {
            if (merged->problem) core::log::warn(gui, "{}", *merged->problem);
            changed = std::move(merged->view);
            text = std::move(merged->text);
        } else {
            core::log::warn(gui, "The view could not be saved: {}", merged.error());
        }
    }
    if (text) co_await store(state->view_file_text, std::move(*text));
    Json shown;
    {
        auto view = co_await state->view.lock();
        *view = std::move(changed);
        shown = view_json(*view, symbol);
        app.emit(ViewPayload{shown});
        app.window->set_widths(least_window_width(view->choices), side_panel_width(view->choices));
    }
    state->refresh_requested.store(true);
    co_return shown;
}

using Handler = asio::awaitable<CommandResult> (*)(AppHandle, std::shared_ptr<AppState>, const CommandArgs&);
// A handler that writes its answer as text.
using WritingHandler = asio::awaitable<CommandOutcome> (*)(AppHandle, std::shared_ptr<AppState>, const CommandArgs&);

// The handler of a command: one of the two kinds.
struct Bound {
    Handler handler = nullptr;
    WritingHandler writing = nullptr;
};

// A handler for the command of that name in the table; an unknown name does not compile.
struct Binding {
    consteval Binding(std::string_view name, Handler handler_of_name) : command(command_of(name)) {
        bound.handler = handler_of_name;
    }
    consteval Binding(std::string_view name, WritingHandler handler_of_name) : command(command_of(name)) {
        bound.writing = handler_of_name;
    }
    static consteval std::size_t command_of(std::string_view name) {
        const std::optional<std::size_t> found = find_command(name);
        if (!found) throw "no command by this name in the table";
        return *found;
    }
    std::size_t command = 0;
    Bound bound;
};

// One handler for each command of the table, at the command's place; a
// command bound twice or never does not compile. (Bindings are counted, not
// handlers compared with null: the address of a function defined elsewhere
// is no constant to compare.)
template <std::size_t N>
consteval std::array<Bound, kCommands.size()> bind_all(const std::array<Binding, N>& bindings) {
    std::array<Bound, kCommands.size()> handlers{};
    std::array<bool, kCommands.size()> bound{};
    for (const Binding& binding : bindings) {
        if (bound[binding.command]) throw "a command is bound twice";
        bound[binding.command] = true;
        handlers[binding.command] = binding.bound;
    }
    for (const bool is_bound : bound) {
        if (!is_bound) throw "a command of the table has no handler";
    }
    return handlers;
}

constexpr std::array kHandlers = bind_all(std::array{
    Binding{"connect", connect},
    Binding{"disconnect", disconnect},
    Binding{"set_depth", set_depth},
    Binding{"set_stats_visible", set_stats_visible},
    Binding{"set_always_on_top", set_always_on_top},
    Binding{"set_luld_enabled", set_luld_enabled},
    Binding{"get_state", get_state},
    Binding{"get_settings", get_settings},
    Binding{"save_settings", save},
    Binding{"close_window", close_window},
    Binding{"get_display_options", get_display_options},
    Binding{"get_feed_state", get_feed_state},
    Binding{"rewind", rewind},
    Binding{"rewind_live", return_to_live},
    Binding{"save_recording", save_recording_now},
    Binding{"get_alert_rules", get_alert_rules},
    Binding{"set_alert_rules", set_alert_rules},
    Binding{"get_present", get_present},
    Binding{"get_view", get_view},
    Binding{"get_kept_session", get_kept_session},
    Binding{"set_view", set_view},
    Binding{"heatmap_range", heatmap_range},
});

}  // namespace

asio::awaitable<CommandOutcome> answer_command(AppHandle app, std::shared_ptr<AppState> state, std::string_view name,
                                               nlohmann::json args) {
    const std::optional<std::size_t> command = find_command(name);
    if (!command) co_return core::unexpected("command " + std::string(name) + " not found");
    const CommandArgs reader(name, args);
    auto checked = check_arguments(kCommands[*command], reader);
    if (!checked) co_return core::unexpected(checked.error());
    const Bound& bound = kHandlers[*command];
    if (bound.writing != nullptr) co_return co_await bound.writing(app, std::move(state), reader);
    CommandResult value = co_await bound.handler(app, std::move(state), reader);
    if (!value) co_return core::unexpected(value.error());
    co_return CommandAnswer(std::move(*value));
}

asio::awaitable<CommandResult> dispatch_command(AppHandle app, std::shared_ptr<AppState> state, std::string_view name,
                                                nlohmann::json args) {
    CommandOutcome answer = co_await answer_command(std::move(app), std::move(state), name, std::move(args));
    if (!answer) co_return core::unexpected(answer.error());
    co_return std::move(*answer).as_value();
}

}  // namespace tessival::app
