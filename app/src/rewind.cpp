#include "tessival/app/rewind.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "tessival/app/depth_stream.hpp"
#include "tessival/app/session_recording.hpp"
#include "tessival/core/async/queue.hpp"

namespace tessival::app {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

namespace {

std::int64_t to_ms(core::SessionTime time) { return time / core::kNanosPerMilli; }

// A millisecond from the page as session time: its first nanosecond, or its
// last, so that a moment read back from an answer finds what was shown
// within it. Saturates far beyond any session.
core::SessionTime start_of_ms(std::uint64_t ms) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 40;  // 35 years
    return static_cast<core::SessionTime>(std::min(ms, kLimit)) * core::kNanosPerMilli;
}
core::SessionTime end_of_ms(std::uint64_t ms) { return start_of_ms(ms) + core::kNanosPerMilli - 1; }

// The moment asked for: "at_ms" when given, else "back_ms" before now.
core::Expected<core::SessionTime> asked_moment(const CommandArgs& args, core::SessionTime now) {
    if (args.has("at_ms")) {
        auto at = args.unsigned_integer("at_ms");
        if (!at) return core::unexpected(at.error());
        return end_of_ms(*at);
    }
    auto back = args.unsigned_integer("back_ms");
    if (!back) return core::unexpected(back.error());
    return now - std::min(start_of_ms(*back), now);
}

// An optional bound in milliseconds; `otherwise` when absent.
core::Expected<core::SessionTime> optional_bound(const CommandArgs& args, std::string_view key,
                                                 core::SessionTime (*convert)(std::uint64_t),
                                                 core::SessionTime otherwise) {
    if (!args.has(key)) return otherwise;
    auto ms = args.unsigned_integer(key);
    if (!ms) return core::unexpected(ms.error());
    return convert(*ms);
}

// What the writing thread hands back.
struct Written {
    std::string path;
    std::string error;
    std::uint64_t frames = 0;
};

}  // namespace

RewindViewPayload rewind_view(const core::SessionHistory& history, core::SessionTime at, core::SessionTime now,
                              std::uint64_t depth) {
    RewindViewPayload view;
    view.at_ms = to_ms(at);
    view.start_ms = to_ms(history.start());
    view.now_ms = to_ms(now);
    if (const auto shown = history.view_at(at)) {
        DepthUpdatePayload& payload = view.depth.emplace();
        add_book(payload, history.book_for(*shown), depth);
        payload.update_count = shown->update_count;
        payload.pressure = shown->metrics.pressure;
        payload.pressure_z = shown->metrics.pressure_z;
        payload.cumulative_delta = shown->metrics.cumulative_delta;
        payload.upticks = shown->metrics.upticks;
        payload.downticks = shown->metrics.downticks;
        payload.total_volume = shown->total_volume;
        payload.vwap = shown->vwap;
    }
    for (auto& trade : history.trades_until(at, kRewindPrints)) view.trades.push_back(trade_update_payload(std::move(trade)));
    return view;
}

asio::awaitable<CommandResult> rewind(AppHandle app, std::shared_ptr<AppState> state, const CommandArgs& args) {
    const std::uint64_t depth = co_await load(state->depth);
    RewindViewPayload view;
    {
        auto session = co_await state->session.lock();
        if (!session->began) co_return core::unexpected("No session to rewind");
        const core::SessionTime now = session->now();
        auto asked = asked_moment(args, now);
        if (!asked) co_return core::unexpected(asked.error());
        const core::SessionTime at = std::clamp(*asked, std::min(session->history.start(), now), now);
        view = rewind_view(session->history, at, now, depth);
    }
    co_await retitle(app, *state, std::nullopt, true);
    app.emit(view);
    Json result;
    result["at_ms"] = view.at_ms;
    result["start_ms"] = view.start_ms;
    result["now_ms"] = view.now_ms;
    co_return result;
}

asio::awaitable<CommandResult> rewind_live(AppHandle app, std::shared_ptr<AppState> state) {
    co_await retitle(app, *state, std::nullopt, false);
    co_return Json(nullptr);
}

asio::awaitable<CommandResult> save_recording(std::shared_ptr<AppState> state, const CommandArgs& args) {
    const std::optional<std::string> symbol = co_await load(state->symbol);
    core::HistoryExcerpt excerpt;
    {
        auto session = co_await state->session.lock();
        if (!session->began) co_return core::unexpected("No session to save");
        const core::SessionTime now = session->now();
        auto from = optional_bound(args, "from_ms", start_of_ms, 0);
        if (!from) co_return core::unexpected(from.error());
        auto to = optional_bound(args, "to_ms", end_of_ms, now);
        if (!to) co_return core::unexpected(to.error());
        // Up to a moment: the book ends as the window showed it then.
        std::uint64_t depth_limit = UINT64_MAX;
        if (args.has("to_ms")) {
            const auto shown = session->history.view_at(*to);
            depth_limit = shown ? shown->update_count : 0;
        }
        excerpt = session->history.excerpt(*from, *to, depth_limit);
    }
    const auto directory = recordings_directory();
    if (!directory) co_return core::unexpected("No place to save recordings: HOME is not set");
    const std::string name = recording_file_name(symbol.value_or(""), std::chrono::system_clock::now());

    // Written by a thread of its own; the answer comes back through a queue.
    auto [done_tx, done_rx] = core::async::make_queue<Written>(co_await asio::this_coro::executor, 1);
    std::thread([excerpt = std::move(excerpt), symbol = symbol.value_or(""), directory = *directory, name,
                 done = std::move(done_tx)]() mutable {
        const RecordingText recording = recording_text(excerpt, symbol);
        const auto path = write_new_file(directory, name, recording.text);
        Written result;
        if (path) result.path = path->string();
        if (!path) result.error = path.error();
        result.frames = recording.frames;
        done.try_send(result);
    }).detach();
    const std::optional<Written> written = co_await done_rx.receive();
    if (!written) co_return core::unexpected("The recording was not written");
    if (!written->error.empty()) co_return core::unexpected(written->error);
    Json result;
    result["path"] = written->path;
    result["frames"] = written->frames;
    co_return result;
}

}  // namespace tessival::app
