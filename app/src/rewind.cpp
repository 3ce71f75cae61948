#include "tessival/app/rewind.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "tessival/app/depth_stream.hpp"
#include "tessival/app/session_recording.hpp"
#include "tessival/async/queue.hpp"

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

// Pieces of the excerpt copied ahead of the writing thread: enough to keep
// it busy, few enough that memory holds a couple of segments' worth.
constexpr std::size_t kPiecesInFlight = 2;

// What the writing thread tells the command: a piece was written (room for
// another), or the file is done, with its path or why it failed.
struct WriterNews {
    bool done = false;
    std::string path;
    std::string error;
    std::uint64_t frames = 0;
};

// The pieces on their way from the command to the writing thread.
struct PieceChannel {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<core::HistoryExcerpt> pieces;
    bool last_sent = false;  // every piece is in
    bool closed = false;     // the command is gone: whatever is not finished goes

    void push(core::HistoryExcerpt piece) {
        {
            std::lock_guard lock(mutex);
            pieces.push_back(std::move(piece));
        }
        changed.notify_one();
    }
    void set(bool PieceChannel::*flag) {
        {
            std::lock_guard lock(mutex);
            this->*flag = true;
        }
        changed.notify_one();
    }
    // The next piece, or none once every piece was taken or the command left
    // (`complete` says which).
    std::optional<core::HistoryExcerpt> next(bool& complete) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !pieces.empty() || last_sent || closed; });
        complete = pieces.empty() && last_sent;
        if (pieces.empty()) return std::nullopt;
        core::HistoryExcerpt piece = std::move(pieces.front());
        pieces.pop_front();
        return piece;
    }
};

// Closes the channel when the command ends, however it ends.
struct ChannelCloser {
    std::shared_ptr<PieceChannel> channel;
    ~ChannelCloser() { channel->set(&PieceChannel::closed); }
};

// The writing thread: each piece's lines as it comes, into a new file.
void write_recording(std::shared_ptr<PieceChannel> channel, async::Sender<WriterNews> news,
                     std::filesystem::path directory, std::string name, std::string symbol,
                     PieceWritten piece_written) {
    const auto tell = [&](WriterNews told) { news.try_send(told); };
    const auto fail = [&](std::string error) {
        tell({.done = true, .path = {}, .error = std::move(error), .frames = 0});
    };
    auto file = RecordingFile::create(directory, name);
    if (!file) return fail(file.error());
    RecordingLines lines(std::move(symbol));
    std::string text;
    bool opened = false;
    for (;;) {
        bool complete = false;
        auto piece = channel->next(complete);
        if (!piece && !complete) return;  // abandoned: the file goes with `file`
        if (!piece) break;
        text.clear();
        if (!opened) lines.add_opening(*piece, text);
        opened = true;
        lines.add_records(piece->records, text);
        if (auto written = file->write(text); !written) return fail(written.error());
        if (piece_written) piece_written(lines.frames());
        tell(WriterNews{});
    }
    auto path = file->finish();
    if (!path) return fail(path.error());
    tell({.done = true, .path = path->string(), .error = {}, .frames = lines.frames()});
}

}  // namespace

core::Expected<RewindViewPayload> rewind_view(const core::SessionHistory& history, core::SessionTime at,
                                              core::SessionTime now, std::uint64_t depth, std::uint32_t grouping,
                                              const core::VolumeAtPrice* volumes) {
    RewindViewPayload view;
    view.at_ms = to_ms(at);
    view.start_ms = to_ms(history.start());
    view.now_ms = to_ms(now);
    const auto shown = history.view_at(at);
    if (!shown) return core::unexpected(shown.error());
    if (*shown) {
        const auto book = history.book_for(**shown);
        if (!book) return core::unexpected(book.error());
        DepthUpdatePayload& payload = view.depth.emplace();
        add_book(payload, *book, depth);
        DepthUpdatePayload ungrouped;
        group_book(payload, *book, depth, grouping, ungrouped);
        const core::ShownView& figures = **shown;
        payload.update_count = figures.update_count;
        payload.pressure = figures.metrics.pressure;
        payload.pressure_z = figures.metrics.pressure_z;
        payload.cumulative_delta = figures.metrics.cumulative_delta;
        payload.upticks = figures.metrics.upticks;
        payload.downticks = figures.metrics.downticks;
        payload.total_volume = figures.total_volume;
        payload.vwap = figures.vwap;
        // The volumes as they stood when the view was shown.
        if (volumes != nullptr) add_volumes(payload, volumes->totals_at(figures.at));
    }
    auto trades = history.trades_until(at, kRewindPrints);
    if (!trades) return core::unexpected(trades.error());
    for (auto& trade : *trades) view.trades.push_back(trade_update_payload(std::move(trade)));
    view.feed_down = history.link_state_at(at) == core::LinkState::Down;
    return view;
}

asio::awaitable<CommandResult> rewind(AppHandle app, std::shared_ptr<AppState> state, const CommandArgs& args) {
    // The title's generation as the rewind begins: a return to live or a new
    // stream from now on outdates this rewind.
    const std::uint64_t generation = (co_await load(state->title)).generation;
    const std::uint64_t depth = co_await load(state->depth);
    const std::optional<std::string> symbol = co_await load(state->symbol);
    std::uint32_t grouping = 1;
    bool volume_at_price = false;
    {
        auto view = co_await state->view.lock();
        if (symbol) grouping = view->grouping_of(*symbol);
        volume_at_price = view->choices.volume_at_price;
    }
    RewindViewPayload view;
    std::vector<core::Outage> outages;
    {
        auto session = co_await state->session.lock();
        if (!session->began) co_return core::unexpected("No session to rewind");
        const core::SessionTime now = session->now();
        auto asked = asked_moment(args, now);
        if (!asked) co_return core::unexpected(asked.error());
        const core::SessionTime at = std::clamp(*asked, std::min(session->history.start(), now), now);
        auto shown =
            rewind_view(session->history, at, now, depth, grouping, volume_at_price ? &session->volumes : nullptr);
        if (!shown) co_return core::unexpected(shown.error());
        view = std::move(*shown);
        outages = session->history.outages();
    }
    // Marked and shown only while still current, checked under the title's
    // lock, so no return to live can fall between the check and the view.
    {
        auto title = co_await state->title.lock();
        if (title->generation == generation) {
            title->rewinding = true;
            app.window->set_title(title->text());
            app.emit(view);
        }
    }
    Json result;
    result["at_ms"] = view.at_ms;
    result["start_ms"] = view.start_ms;
    result["now_ms"] = view.now_ms;
    result["outages"] = Json::array();
    for (const core::Outage& outage : outages) {
        result["outages"].push_back(
            {{"from_ms", to_ms(outage.from)}, {"to_ms", outage.to ? Json(to_ms(*outage.to)) : Json(nullptr)}});
    }
    co_return result;
}

asio::awaitable<CommandResult> rewind_live(AppHandle app, std::shared_ptr<AppState> state) {
    co_await retitle(app, *state, std::nullopt, false);
    co_return Json(nullptr);
}

asio::awaitable<CommandResult> save_recording(std::shared_ptr<AppState> state, const CommandArgs& args,
                                              PieceWritten piece_written) {
    const std::optional<std::string> symbol = co_await load(state->symbol);
    core::ExcerptCursor cursor;
    std::chrono::steady_clock::time_point began;
    {
        auto session = co_await state->session.lock();
        if (!session->began) co_return core::unexpected("No session to save");
        began = *session->began;
        const core::SessionTime now = session->now();
        auto from = optional_bound(args, "from_ms", start_of_ms, 0);
        if (!from) co_return core::unexpected(from.error());
        auto to = optional_bound(args, "to_ms", end_of_ms, now);
        if (!to) co_return core::unexpected(to.error());
        if (*from > *to)
            co_return core::unexpected(args.has("to_ms") ? "from_ms is after to_ms"
                                                         : "from_ms is after the session's end");
        // Up to a moment: the book ends as the window showed it then; up to
        // now: the records kept so far, none that comes while saving.
        std::uint64_t depth_limit = session->history.depth_records();
        if (args.has("to_ms")) {
            const auto shown = session->history.view_at(*to);
            if (!shown) co_return core::unexpected(shown.error());
            depth_limit = *shown ? (*shown)->update_count : 0;
        }
        cursor = core::ExcerptCursor{.from = *from, .to = *to, .depth_limit = depth_limit};
    }
    const auto directory = recordings_directory();
    if (!directory) co_return core::unexpected("No place to save recordings: HOME is not set");
    const std::string name = recording_file_name(symbol.value_or(""), std::chrono::system_clock::now());

    // Copied a segment at a time, the session's lock let go between pieces,
    // and written by a thread of its own as the pieces come, at most
    // kPiecesInFlight ahead of it; its news comes back through a queue.
    auto [news_tx, news_rx] = async::make_queue<WriterNews>(co_await asio::this_coro::executor, kPiecesInFlight + 1);
    auto channel = std::make_shared<PieceChannel>();
    const ChannelCloser closer{channel};
    std::thread(write_recording, channel, std::move(news_tx), *directory, name, symbol.value_or(""),
                std::move(piece_written))
        .detach();
    std::size_t room = kPiecesInFlight;
    bool copying = true;
    for (;;) {
        if (copying && room > 0) {
            const bool opening = !cursor.started;
            core::HistoryExcerpt piece;
            core::ExcerptPiece copied = core::ExcerptPiece::Lost;
            bool same_session = false;
            {
                auto session = co_await state->session.lock();
                same_session = session->began == began;
                if (same_session) copied = session->history.copy_excerpt_piece(cursor, piece);
            }
            if (!same_session) co_return core::unexpected("A new session began while saving");
            if (copied == core::ExcerptPiece::Unavailable) co_return core::unexpected(cursor.error);
            if (copied == core::ExcerptPiece::Lost) {
                co_return core::unexpected("The session moved on while saving: its oldest part is gone");
            }
            // The first piece carries the recording's opening even when no record follows.
            if (copied == core::ExcerptPiece::Copied || opening) {
                channel->push(std::move(piece));
                --room;
            }
            if (copied == core::ExcerptPiece::Done) {
                channel->set(&PieceChannel::last_sent);
                copying = false;
            }
            continue;
        }
        const std::optional<WriterNews> news = co_await news_rx.receive();
        if (!news) co_return core::unexpected("The recording was not written");
        if (!news->done) {
            ++room;
            continue;
        }
        if (!news->error.empty()) co_return core::unexpected(news->error);
        Json result;
        result["path"] = news->path;
        result["frames"] = news->frames;
        co_return result;
    }
}

}  // namespace tessival::app
