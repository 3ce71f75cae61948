#include "tessival/app/depth_stream.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <iterator>
#include <span>

#include "local_time.hpp"
#include "next_event.hpp"
#include "tessival/app/feed_health.hpp"
#include "tessival/app/heatmap.hpp"
#include "tessival/app/luld_feed.hpp"
#include "tessival/async/cancellation.hpp"
#include "tessival/async/interval_timer.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/net/ws_client.hpp"

namespace tessival::app {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using core::log_target::gui;

namespace {

// Most depth records applied under one hold of the book's lock before the
// task looks at its other sources again.
constexpr std::size_t kApplyBatch = 256;
// Prints taken from the trades queue at most this many at a time.
constexpr std::size_t kTradeBatch = 256;
// Volume figures taken from their queue at most this many at a time.
constexpr std::size_t kVolumeBatch = 256;

// Depth records buffered before an idle depth task is woken for them. The
// tick wakes it anyway and takes whatever is buffered before it builds an
// event, so records never reach the page later; a burst costs one wake-up
// per batch instead of one per record.
constexpr std::size_t kDepthWakeBatch = 512;

// Takes the task out of its slot, aborts it and waits until it has ended;
// the slot stays locked meanwhile.
asio::awaitable<void> stop_task(TaskSlot& slot) {
    auto task = co_await slot.lock();
    if (!*task) co_return;
    (*task)->abort();
    co_await (*task)->join();
    task->reset();
}

asio::awaitable<void> send_connection_status(const AppHandle& app, AppState& state, bool connected) {
    ConnectionStatusPayload payload;
    payload.connected = connected;
    payload.symbol = co_await load(state.symbol);
    payload.ibkr_rows = co_await load(state.ibkr_rows);
    state.shown->send_connection_status(*app.window, ConnectionStatusPayload::event, to_json(payload), connected);
}

// The wall-clock time of a moment of the session.
std::string session_wall_time(std::chrono::steady_clock::time_point began, core::SessionTime at) {
    const auto moment = began + std::chrono::nanoseconds(at);
    const auto wall =
        std::chrono::system_clock::now() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::steady_clock::now() - moment);
    return local_time_text(wall, "%H:%M:%S");
}

// One WARN for what the spill gave up, saying what the session now reaches back to.
void log_spill_notices(const std::vector<core::SpillNotice>& notices, std::chrono::steady_clock::time_point began,
                       std::uint64_t disk_cap) {
    for (const core::SpillNotice& notice : notices) {
        const std::string since = session_wall_time(began, notice.reaches_back_to);
        switch (notice.cause) {
            case core::SpillCause::DiskCap:
                core::log::warn(gui,
                                "The session file reached its cap of {} MiB: its oldest part was given up; "
                                "rewind now reaches back to {}",
                                disk_cap >> 20, since);
                break;
            case core::SpillCause::WriteFailed:
                core::log::warn(gui,
                                "The session file could not be written ({}): its oldest part was given up; "
                                "rewind now reaches back to {}",
                                notice.error, since);
                break;
            case core::SpillCause::Backlog:
                core::log::warn(gui,
                                "The session file fell behind: its oldest part was given up; "
                                "rewind now reaches back to {}",
                                since);
                break;
        }
    }
}

// A new kept session for a stream of `symbol`: its older part spilled to a
// file of its own when the file can be made.
KeptSession new_kept_session(const SessionKeeping& keeping, const std::string& symbol) {
    std::shared_ptr<SessionSpillFile> spill;
    if (keeping.directory) {
        auto created = SessionSpillFile::create(*keeping.directory, symbol);
        if (created) {
            spill = std::move(*created);
        } else {
            core::log::warn(gui, "The session cannot be kept on disk ({}): rewind reaches back {} minutes",
                            created.error(), keeping.memory_span / (60'000 * core::kNanosPerMilli));
        }
    }
    core::HistoryOptions options{.memory_span = keeping.memory_span,
                                 .byte_cap = core::kHistoryByteCap,
                                 .spill = spill,
                                 .spill_cap = keeping.disk_cap};
    return KeptSession{std::chrono::steady_clock::now(), core::SessionHistory(std::move(options)), std::move(spill)};
}

// One "depth-update": the members taken one at a time, never two at once.
// Every field of `payload` is written; its ladders reuse the last event's storage.
// The figures of `from` into `to`.
void copy_metrics(const DepthUpdatePayload& from, DepthUpdatePayload& to) {
    to.pressure = from.pressure;
    to.pressure_z = from.pressure_z;
    to.cumulative_delta = from.cumulative_delta;
    to.upticks = from.upticks;
    to.downticks = from.downticks;
}

// The ladders are the view's zones; the figures come from the ungrouped book.
asio::awaitable<void> send_depth_update(const AppHandle& app, AppState& state, DepthUpdatePayload& payload,
                                        DepthUpdatePayload& ungrouped) {
    const std::uint64_t depth = co_await load(state.depth);
    std::uint32_t grouping = 1;
    bool volume_at_price = false;
    {
        auto book = co_await state.book.lock();
        {
            auto view = co_await state.view.lock();
            grouping = view->grouping_of(book->symbol());
            volume_at_price = view->choices.volume_at_price;
        }
        add_book(payload, *book, depth);
        group_book(payload, *book, depth, grouping, ungrouped);
    }
    {
        auto metrics = co_await state.metrics.lock();
        if (grouping > 1) {
            add_metrics(ungrouped, *metrics);
            copy_metrics(ungrouped, payload);
        } else {
            add_metrics(payload, *metrics);
        }
    }
    payload.total_volume = co_await load(state.total_volume);
    payload.vwap = co_await load(state.vwap);
    std::vector<core::SpillNotice> notices;
    std::chrono::steady_clock::time_point began;
    {
        auto session = co_await state.session.lock();
        const core::MetricsSnapshot shown{payload.pressure, payload.pressure_z, payload.cumulative_delta,
                                          payload.upticks, payload.downticks};
        session->history.add_view({session->now(), payload.update_count, shown, payload.total_volume, payload.vwap});
        notices = session->history.take_notices();
        // The prints count as far back as the session reaches.
        session->volumes.forget_before(session->history.start());
        payload.volume_at_price.reset();
        if (volume_at_price) add_volumes(payload, session->volumes.totals());
        began = session->began.value_or(began);
    }
    log_spill_notices(notices, began, state.session_keeping.disk_cap);
    state.shown->send_depth(*app.window, DepthUpdatePayload::event, to_json(payload));
}

// The heatmap's buckets closed up to a bucket before now (records still on
// their way count in the bucket they reach), and while the panel is open the
// columns closed since the last "heatmap-columns", at most one every
// kHeatmapEventPeriod. A closed panel has seen everything so far, so one
// that opens starts from the moment it opened (its history comes by range).
asio::awaitable<void> send_heatmap_columns(const AppHandle& app, AppState& state, HeatmapPacer& pacer,
                                           HeatmapCursor& cursor) {
    bool open = false;
    std::uint32_t grouping = 1;
    {
        const std::optional<std::string> symbol = co_await load(state.symbol);
        auto view = co_await state.view.lock();
        open = view->choices.heatmap;
        if (symbol) grouping = view->grouping_of(*symbol);
    }
    std::optional<HeatmapPayload> fresh;
    {
        auto session = co_await state.session.lock();
        session->heatmap.advance(session->now() - core::kHeatmapFinest);
        if (!open) {
            cursor = heatmap_cursor_now(session->heatmap, session->volumes);
            co_return;
        }
        if (!pacer.take(std::chrono::steady_clock::now())) co_return;
        fresh = live_heatmap(session->heatmap, session->volumes, grouping, cursor);
    }
    if (fresh) app.window->emit(kHeatmapColumnsEvent, heatmap_json(*fresh));
}

// The moment a record or print arrived; now for one not read off a link.
std::chrono::steady_clock::time_point arrival_or_now(std::chrono::steady_clock::time_point arrived) {
    return arrived == std::chrono::steady_clock::time_point{} ? std::chrono::steady_clock::now() : arrived;
}

void append(std::vector<core::AlertFiring>& to, std::vector<core::AlertFiring> more) {
    std::move(more.begin(), more.end(), std::back_inserter(to));
}

// Keeps a batch of depth records at their arrival and applies it to the
// book, run by run: the records of one socket read share their stamp, so a
// batch is one run or a few. Each run is kept before the book moves past it,
// so a segment opened inside the batch starts from the right book. When the
// alert engine watches the book, it sees each record against the book it
// changes, except a snapshot's inserts: the book as it stands is no news.
// After each run the volume at price notes the top of book it left.
void keep_and_apply(KeptSession& session, core::L2Book& book, std::span<const core::DepthUpdate> batch,
                    core::AlertEngine* alerts, std::vector<core::AlertFiring>& fired) {
    while (!batch.empty()) {
        const auto arrived = batch.front().arrived;
        const auto run_end = std::find_if(batch.begin(), batch.end(),
                                          [arrived](const core::DepthUpdate& r) { return r.arrived != arrived; });
        const auto run = batch.first(static_cast<std::size_t>(run_end - batch.begin()));
        const core::SessionTime run_at = session.since_began(arrived);
        session.history.add_depth(run, book, run_at);
        session.heatmap.begin_run(run_at);
        if (alerts != nullptr && alerts->watches_book()) {
            const auto at = arrival_or_now(arrived);
            for (const core::DepthUpdate& record : run) {
                if (!record.from_snapshot) append(fired, alerts->on_depth(record, book, at));
                session.heatmap.before_apply(record, book);
                book.apply(record);
            }
        } else {
            for (const core::DepthUpdate& record : run) {
                session.heatmap.before_apply(record, book);
                book.apply(record);
            }
        }
        // The top the run left, for the prints that arrived after it; those
        // that arrived up to it have every record before them applied.
        const std::optional<double> best_bid = book.best_bid();
        const std::optional<double> best_ask = book.best_ask();
        session.heatmap.end_run(best_bid, best_ask);
        session.volumes.note_quote(run_at, best_bid, best_ask);
        session.volumes.classify_through(run_at);
        batch = batch.subspan(run.size());
    }
}

// The relay client hands every record over in the order read, and all the
// records of one read before it waits on the socket again: a print seen
// waiting at one tick, with no depth record come in the whole tick since,
// has every depth record that arrived up to it applied. Those prints are
// classified now; the others once a later depth run is noted. True when
// any was classified.
asio::awaitable<bool> classify_quiet_prints(AppState& state, std::size_t& prints_seen, bool& quiet) {
    auto session = co_await state.session.lock();
    const bool classified = quiet && prints_seen > 0;
    if (classified) session->volumes.classify_first(prints_seen);
    prints_seen = session->volumes.waiting();
    quiet = true;
    co_return classified;
}

// The alert engine's view of the feeds at a tick: the LULD band of the
// stream and the link's state, then whatever has come due.
void tick_alerts(core::AlertEngine& alerts, const FeedState& feeds, const net::LinkMonitor* link,
                 std::chrono::steady_clock::time_point now, std::vector<core::AlertFiring>& fired) {
    const FeedState::Snapshot shown = feeds.snapshot();
    if (shown.band) {
        alerts.set_luld_band(shown.band->limit_up, shown.band->limit_down);
    } else {
        alerts.set_luld_band(std::nullopt, std::nullopt);
    }
    if (link != nullptr) {
        const core::FeedSignal signal{link->phase() == net::LinkPhase::Reconnecting, link->silence(now)};
        append(fired, alerts.on_feed(signal, now));
    }
    append(fired, alerts.tick(now));
}

// Tells what fired, and saves the rules when a one-shot rule was spent.
asio::awaitable<void> tell_fired(const AppHandle& app, const std::shared_ptr<AppState>& state,
                                 std::vector<core::AlertFiring> fired) {
    if (fired.empty()) co_return;
    std::vector<std::string> disabled;
    {
        auto alerts = co_await state->alerts.lock();
        disabled = tell_alerts(app, *state->shown, *alerts, std::move(fired));
    }
    if (!disabled.empty()) co_await persist_alert_rules(app, state, std::move(disabled));
}

// The link as the kept session records it: down from a link's failure
// until the next subscribe.
core::LinkState link_state_of(const net::LinkMonitor& link) {
    return link.phase() == net::LinkPhase::Reconnecting ? core::LinkState::Down : core::LinkState::Up;
}

}  // namespace

std::string stream_title(const std::string& symbol) { return symbol + " \u2014 vmL2"; }

asio::awaitable<void> retitle(const AppHandle& app, AppState& state, std::optional<std::string> base,
                              std::optional<bool> rewinding) {
    // Set under the lock, so two changes reach the window in the order made.
    auto title = co_await state.title.lock();
    if (base) title->base = std::move(*base);
    if (rewinding) title->rewinding = *rewinding;
    // Taking the mark off outdates every rewind begun before.
    if (rewinding == false) ++title->generation;
    app.window->set_title(title->text());
}

void add_book(DepthUpdatePayload& payload, const core::L2Book& book, std::uint64_t depth) {
    payload.best_bid = core::L2Book::fill_ladder(book.bids(), depth, core::SortOrder::Descending, payload.bids);
    payload.best_ask = core::L2Book::fill_ladder(book.asks(), depth, core::SortOrder::Ascending, payload.asks);
    payload.spread.reset();
    if (payload.best_bid && payload.best_ask) payload.spread = *payload.best_ask - *payload.best_bid;
    payload.update_count = book.update_count();
}

void group_book(DepthUpdatePayload& payload, const core::L2Book& book, std::uint64_t depth, std::uint32_t grouping,
                DepthUpdatePayload& ungrouped) {
    payload.grouping = 1;
    if (grouping <= 1) return;
    std::swap(payload.bids, ungrouped.bids);
    std::swap(payload.asks, ungrouped.asks);
    ungrouped.best_bid = payload.best_bid;
    (void)core::L2Book::fill_grouped_ladder(book.bids(), depth, core::SortOrder::Descending, grouping, payload.bids);
    (void)core::L2Book::fill_grouped_ladder(book.asks(), depth, core::SortOrder::Ascending, grouping, payload.asks);
    payload.grouping = grouping;
}

void add_volumes(DepthUpdatePayload& payload, const core::VolumeTotals& totals) {
    std::vector<core::PriceVolume>& out = payload.volume_at_price.emplace();
    core::fill_volumes(totals, payload.bids, payload.grouping, core::SortOrder::Descending, out);
    core::fill_volumes(totals, payload.asks, payload.grouping, core::SortOrder::Ascending, out);
}

void add_metrics(DepthUpdatePayload& payload, core::MetricsTracker& metrics) {
    const core::MetricsSnapshot snapshot = metrics.update(payload.bids, payload.asks, payload.best_bid);
    payload.pressure = snapshot.pressure;
    payload.pressure_z = snapshot.pressure_z;
    payload.cumulative_delta = snapshot.cumulative_delta;
    payload.upticks = snapshot.upticks;
    payload.downticks = snapshot.downticks;
}

namespace {

// The receiving ends of a stream's four queues, for its consumers, and the
// relay client's link.
struct StreamFeeds {
    async::Receiver<core::DepthUpdate> depth;
    async::Receiver<core::TradeUpdate> trades;
    async::Receiver<core::RtVolumeUpdate> volume;
    async::Receiver<std::optional<core::ContractInfo>> info;
    std::shared_ptr<net::LinkMonitor> link;
};

// A fresh book, fresh metrics, the new symbol, no contract details yet, a
// new kept session and the alerts on the new symbol.
asio::awaitable<void> reset_stream_state(AppState& state, const std::string& symbol) {
    state.refresh_requested.store(false);
    {
        auto locked = co_await state.book.lock();
        *locked = core::L2Book(symbol);
    }
    {
        auto locked = co_await state.metrics.lock();
        *locked = core::MetricsTracker();
    }
    {
        auto locked = co_await state.symbol.lock();
        *locked = symbol;
    }
    {
        auto locked = co_await state.company_info.lock();
        locked->reset();
    }
    {
        // The file made before the lock; the previous session let go after it
        // (its spill thread joined, its file closed).
        KeptSession kept = new_kept_session(state.session_keeping, symbol);
        {
            auto locked = co_await state.session.lock();
            std::swap(*locked, kept);
        }
    }
    {
        auto alerts = co_await state.alerts.lock();
        alerts->watch(symbol);
    }
}

// The queues and the relay client that fills them, with the relay URL and
// its key; the client stopped with the stream, its link watched for the
// indicator.
asio::awaitable<StreamFeeds> start_relay_client(const AppHandle& app, AppState& state, const std::string& symbol) {
    const AppSettings settings = co_await load(state.settings);
    auto [depth_tx, depth_rx] = async::make_queue<core::DepthUpdate>(app.executor, kDepthQueueCapacity);
    auto [trade_tx, trade_rx] = async::make_queue<core::TradeUpdate>(app.executor, kTradeQueueCapacity);
    auto [volume_tx, volume_rx] = async::make_queue<core::RtVolumeUpdate>(app.executor, kRtVolumeQueueCapacity);
    auto [info_tx, info_rx] =
        async::make_queue<std::optional<core::ContractInfo>>(app.executor, kContractInfoQueueCapacity);
    std::string url = protocol::relay_url_with_key(settings.remote, settings.api_key);

    auto link = std::make_shared<net::LinkMonitor>();
    {
        auto locked = co_await state.relay_task.lock();
        *locked = async::spawn_task(
            app.executor, net::run_relay_client(std::move(url), symbol, std::move(depth_tx), std::move(trade_tx),
                                                std::move(volume_tx), std::move(info_tx), state.feed_timing, link));
    }
    co_return StreamFeeds{std::move(depth_rx), std::move(trade_rx), std::move(volume_rx), std::move(info_rx),
                          std::move(link)};
}

// Connected: tell the page (the new symbol's view with it) and retitle the window.
asio::awaitable<void> announce_stream(const AppHandle& app, AppState& state, const std::string& symbol) {
    co_await store(state.connected, true);
    co_await send_connection_status(app, state, true);
    {
        auto view = co_await state.view.lock();
        app.emit(ViewPayload{view_json(*view, symbol)});
    }
    state.feed_state->send_health(*app.window, FeedHealthPayload{FeedHealth::Connecting, std::nullopt});
    co_await retitle(app, state, stream_title(symbol), false);
}

// A new stop signal, and the four consumers, each handle stored right after its start.
asio::awaitable<void> start_consumers(const AppHandle& app, const std::shared_ptr<AppState>& state, StreamFeeds feeds) {
    auto [stop_tx, stop_rx] = async::make_watch(app.executor, false);
    {
        auto locked = co_await state->shutdown_tx.lock();
        *locked = std::move(stop_tx);
    }
    {
        auto locked = co_await state->depth_task.lock();
        *locked = async::spawn_task(app.executor,
                                    consume_depth(app, state, std::move(feeds.depth), stop_rx, std::move(feeds.link)));
    }
    {
        auto locked = co_await state->trades_task.lock();
        *locked = async::spawn_task(app.executor, consume_trades(app, state, std::move(feeds.trades), stop_rx));
    }
    {
        auto locked = co_await state->rtvolume_task.lock();
        *locked = async::spawn_task(app.executor, consume_rt_volume(state, std::move(feeds.volume), stop_rx));
    }
    {
        auto locked = co_await state->info_task.lock();
        *locked = async::spawn_task(app.executor, consume_contract_info(app, state, std::move(feeds.info), stop_rx));
    }
}

}  // namespace

asio::awaitable<core::Status> start_stream(AppHandle app, std::shared_ptr<AppState> state, std::string symbol) {
    // One connect at a time, for the whole run.
    auto connecting = co_await state->connect_lock.lock();

    // The previous stream goes first, its relay client and LULD feed with it.
    co_await tear_down_stream(app, state);
    co_await reset_stream_state(*state, symbol);

    StreamFeeds feeds = co_await start_relay_client(app, *state, symbol);
    co_await announce_stream(app, *state, symbol);
    co_await start_consumers(app, state, std::move(feeds));

    // The LULD feed, when switched on.
    const bool luld_enabled = co_await load(state->luld_enabled);
    if (luld_enabled) co_await start_luld_task(app, state, symbol);
    co_return core::ok();
}

asio::awaitable<void> tear_down_stream(const AppHandle& app, std::shared_ptr<AppState> state) {
    // Signal the consumers to stop.
    {
        auto stop = co_await state->shutdown_tx.lock();
        if (*stop) {
            (*stop)->send(true);
            stop->reset();
        }
    }

    // Abort and await each consumer in turn, then the relay client: its
    // connection closes with it, and whatever it waited for (a name lookup,
    // a handshake, the pause) is abandoned. Consumers go first, so none of
    // them reads the end of its queue as the stream ending by itself.
    co_await stop_task(state->depth_task);
    co_await stop_task(state->trades_task);
    co_await stop_task(state->rtvolume_task);
    co_await stop_task(state->info_task);
    co_await stop_task(state->relay_task);

    // The LULD feed: its band belongs to the stream that ended, so the page
    // hears that its link is gone and shows no band until the next one's.
    if (co_await stop_luld_task(state)) state->feed_state->send_luld_connected(*app.window, false);

    // No stream, nothing to alert on.
    {
        auto alerts = co_await state->alerts.lock();
        alerts->stop_watching();
    }

    // The kept session ends here: its "now" stays at this moment.
    // Its file's name goes (what it holds stays readable for a rewind).
    std::shared_ptr<SessionSpillFile> spill;
    {
        auto session = co_await state->session.lock();
        session->end();
        spill = session->spill;
    }
    if (spill) spill->end();

    // Not connected; the volume figures start again from zero.
    co_await store(state->connected, false);
    co_await store(state->total_volume, 0.0);
    co_await store(state->vwap, 0.0);
}

asio::awaitable<void> disconnect_stream(AppHandle app, std::shared_ptr<AppState> state) {
    // Wait for a connect in progress, so that a disconnect always wins over it.
    auto connecting = co_await state->connect_lock.lock();
    co_await tear_down_stream(app, state);
    co_await send_connection_status(app, *state, false);
    state->feed_state->send_health(*app.window, FeedHealthPayload{FeedHealth::Off, std::nullopt});
    co_await retitle(app, *state, std::string(kIdleTitle));
}

namespace {

// The depth task's work between its waits: a batch of records into the
// book, and at each tick the page's event, the link's state and the alerts.
// What it carries from one to the next is here.
class DepthConsumer {
public:
    DepthConsumer(AppHandle app, std::shared_ptr<AppState> state, std::shared_ptr<const net::LinkMonitor> link)
        : app_(std::move(app)),
          state_(std::move(state)),
          link_(std::move(link)),
          silent_after_(state_->feed_timing.ping_after + state_->feed_timing.pong_wait) {}

    // A batch of what the queue buffered, applied under one hold of the book's lock.
    asio::awaitable<void> apply(std::span<const core::DepthUpdate> batch) {
        {
            auto book = co_await state_->book.lock();
            auto session = co_await state_->session.lock();
            auto alerts = co_await state_->alerts.lock();
            keep_and_apply(*session, *book, batch, alerts->engine ? &*alerts->engine : nullptr, fired_);
        }
        co_await tell_fired(app_, state_, std::move(fired_));
        fired_.clear();
        dirty_ = true;
        quiet_ = false;
    }

    // A tick: one event, only when something changed; then the link and the alerts.
    asio::awaitable<void> tick() {
        co_await send_if_changed();
        co_await send_heatmap_columns(app_, *state_, heatmap_pacer_, heatmap_cursor_);
        if (link_) co_await follow_link();
        {
            auto alerts = co_await state_->alerts.lock();
            if (alerts->engine) {
                tick_alerts(*alerts->engine, *state_->feed_state, link_.get(), std::chrono::steady_clock::now(),
                            fired_);
            }
        }
        co_await tell_fired(app_, state_, std::move(fired_));
        fired_.clear();
    }

private:
    asio::awaitable<void> send_if_changed() {
        volumes_changed_ = co_await classify_quiet_prints(*state_, prints_seen_, quiet_) || volumes_changed_;
        const bool refresh = state_->refresh_requested.exchange(false);
        if (volumes_changed_ && !dirty_) dirty_ = (co_await load(state_->view)).choices.volume_at_price;
        if (refresh || dirty_) {
            co_await send_depth_update(app_, *state_, payload_, ungrouped_);
            dirty_ = false;
        }
        volumes_changed_ = false;
    }

    // Each change of the link's state into the kept session, before the page hears of it.
    asio::awaitable<void> follow_link() {
        if (const core::LinkState seen = link_state_of(*link_); seen != link_state_) {
            link_state_ = seen;
            auto session = co_await state_->session.lock();
            session->history.add_link_state(seen, session->now());
            session->heatmap.set_link_down(seen == core::LinkState::Down, session->now());
        }
        const FeedHealthPayload now = read_feed_health(*link_, std::chrono::steady_clock::now(), silent_after_);
        if (now != health_) {
            health_ = now;
            state_->feed_state->send_health(*app_.window, health_);
        }
    }

    AppHandle app_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<const net::LinkMonitor> link_;
    bool dirty_ = false;
    bool volumes_changed_ = false;  // prints classified since the last event
    std::size_t prints_seen_ = 0;   // prints waiting at the last tick
    bool quiet_ = true;             // no depth record came since the last tick
    // The feed-health indicator: read at every tick, sent when it changes.
    // The link reads silent only once the ping sent after the quiet has gone
    // unanswered: a quiet relay that answers is healthy.
    FeedHealthPayload health_{FeedHealth::Connecting, std::nullopt};
    std::chrono::steady_clock::duration silent_after_;
    core::LinkState link_state_ = core::LinkState::Up;  // as last kept in the session
    DepthUpdatePayload payload_;                        // kept, so that each event reuses the last one's ladders
    DepthUpdatePayload ungrouped_;                      // the ladders the figures come from while the view groups them
    std::vector<core::AlertFiring> fired_;
    HeatmapPacer heatmap_pacer_;
    HeatmapCursor heatmap_cursor_;  // what the live heatmap columns have sent
};

}  // namespace

asio::awaitable<void> consume_depth(AppHandle app, std::shared_ptr<AppState> state,
                                    async::Receiver<core::DepthUpdate> depth_queue, StopReceiver shutdown,
                                    std::shared_ptr<const net::LinkMonitor> link) {
    async::IntervalTimer timer(co_await asio::this_coro::executor, kDepthUpdatePeriod);
    DepthConsumer consumer(app, state, std::move(link));
    std::vector<core::DepthUpdate> batch;
    batch.reserve(kApplyBatch);
    for (;;) {
        // The stop signal comes first.
        if (shutdown.has_changed()) {
            const bool stop = shutdown.value();
            if (stop || shutdown.is_closed()) {
                if (stop) core::log::info(gui, "WS depth background task shutting down");
                co_return;
            }
            continue;
        }

        // Then depth records: a batch of what is buffered, taken in one hold of
        // the queue's lock.
        batch.clear();
        if (depth_queue.try_receive_some(batch, kApplyBatch) > 0) {
            co_await consumer.apply(batch);
            if (!timer.ready()) continue;  // a due tick is served even in a burst
        } else if (depth_queue.ended()) {
            core::log::info(gui, "WS depth stream ended");
            co_await store(state->connected, false);
            co_await send_connection_status(app, *state, false);
            state->feed_state->send_health(*app.window, FeedHealthPayload{FeedHealth::Off, std::nullopt});
            co_return;
        }

        // Then the timer.
        if (timer.ready()) {
            co_await timer.tick();
            co_await consumer.tick();
            continue;
        }

        // Nothing ready: wait for whichever source is ready first, taking nothing.
        co_await (shutdown.wait_changed_or_cancelled() || depth_queue.wait_batch_or_cancelled(kDepthWakeBatch) ||
                  timer.wait_ready_or_cancelled());
        async::throw_if_cancelled(co_await asio::this_coro::cancellation_state);
    }
}

asio::awaitable<void> consume_trades(AppHandle app, std::shared_ptr<AppState> state,
                                     async::Receiver<core::TradeUpdate> trade_queue, StopReceiver shutdown) {
    std::vector<core::TradeUpdate> prints;
    prints.reserve(kTradeBatch);
    for (;;) {
        // The next print, and every one waiting behind it: a burst costs
        // one wake-up, one hold of each lock and one hand-over to the window.
        auto next = co_await detail::next_event(shutdown, trade_queue);
        if (next.kind != decltype(next)::Kind::Value) co_return;
        prints.clear();
        prints.push_back(std::move(*next.value));
        (void)trade_queue.try_receive_some(prints, kTradeBatch - 1);
        {
            auto session = co_await state->session.lock();
            for (const core::TradeUpdate& print : prints) {
                session->history.add_trade(print, session->since_began(print.arrived));
                session->volumes.add_print(session->since_began(arrival_or_now(print.arrived)), print.price,
                                           print.size);
            }
        }
        std::vector<core::AlertFiring> fired;
        {
            auto alerts = co_await state->alerts.lock();
            if (alerts->engine) {
                for (const core::TradeUpdate& print : prints) {
                    auto told = alerts->engine->on_print(print, arrival_or_now(print.arrived));
                    fired.insert(fired.end(), std::make_move_iterator(told.begin()),
                                 std::make_move_iterator(told.end()));
                }
            }
        }
        co_await tell_fired(app, state, std::move(fired));
        for (core::TradeUpdate& print : prints) {
            state->shown->send_print(*app.window, TradeUpdatePayload::event,
                                     to_json(trade_update_payload(std::move(print))));
        }
    }
}

asio::awaitable<void> consume_rt_volume(std::shared_ptr<AppState> state,
                                        async::Receiver<core::RtVolumeUpdate> rt_volume_queue, StopReceiver shutdown) {
    std::vector<core::RtVolumeUpdate> figures;
    figures.reserve(kVolumeBatch);
    for (;;) {
        // The next figures and every one waiting behind them, under one
        // hold of the session's lock: a print's figures follow it, so a
        // burst of prints would otherwise cost a wake-up each.
        auto next = co_await detail::next_event(shutdown, rt_volume_queue);
        if (next.kind != decltype(next)::Kind::Value) co_return;
        figures.clear();
        figures.push_back(*next.value);
        (void)rt_volume_queue.try_receive_some(figures, kVolumeBatch - 1);
        double total_volume = 0.0;
        double vwap = 0.0;
        {
            auto session = co_await state->session.lock();
            for (const core::RtVolumeUpdate& figure : figures) {
                session->history.add_volume(figure, session->since_began(figure.arrived));
                // Each figure only when positive: the newest positive one of the batch.
                if (figure.total_volume > 0) total_volume = figure.total_volume;
                if (figure.vwap > 0) vwap = figure.vwap;
            }
        }
        // Volume first.
        if (total_volume > 0) co_await store(state->total_volume, total_volume);
        if (vwap > 0) co_await store(state->vwap, vwap);
    }
}

asio::awaitable<void> consume_contract_info(AppHandle app, std::shared_ptr<AppState> state,
                                            async::Receiver<std::optional<core::ContractInfo>> contract_info_queue,
                                            StopReceiver shutdown) {
    for (;;) {
        auto next = co_await detail::next_event(shutdown, contract_info_queue);
        if (next.kind != decltype(next)::Kind::Value || !*next.value) co_return;
        {
            auto session = co_await state->session.lock();
            session->history.set_contract(**next.value);
        }
        CompanyInfoPayload payload = company_info_payload(std::move(**next.value));
        {
            auto locked = co_await state->company_info.lock();
            *locked = payload;
        }
        app.emit(payload);
    }
}

}  // namespace tessival::app
