// The depth stream: the running subscription to one symbol.
//
// start_stream begins a new kept session and starts the relay client, four
// consumer tasks and, when it is switched on, the LULD feed; the depth task applies the records to the book
// in batches as they come and, at most once per 100 ms tick, sends one
// "depth-update" built from the book, the metrics and the volume figures,
// and a "feed-health" event whenever the link's health or the book's age in
// whole seconds changes; each change of the link between up and down goes
// into the kept session first. The stream's alert rules see every depth
// record (against the book it changes), every print and, at each tick, the
// LULD band and the link's state; what fires is told by the task that saw it. tear_down_stream stops the consumers, the
// relay client (closing its connection at once, whatever it waits for) and
// the LULD feed, and ends the kept session: its "now" stays at that moment.
// At most one stream, and so at most one relay connection, runs:
// starting one always tears the previous one down first.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tessival/app/app_state.hpp"
#include "tessival/async/queue.hpp"
#include "tessival/net/link_monitor.hpp"
#include "tessival/core/market_records.hpp"

namespace tessival::app {

inline constexpr std::size_t kDepthQueueCapacity = 1000;
inline constexpr std::size_t kTradeQueueCapacity = 1000;
inline constexpr std::size_t kRtVolumeQueueCapacity = 200;
inline constexpr std::size_t kContractInfoQueueCapacity = 4;
inline constexpr std::chrono::milliseconds kDepthUpdatePeriod{100};

// Starts a stream for `symbol` (already trimmed, upper-cased, not empty),
// tearing the running one down first; tells the page it is connected and
// retitles the window.
boost::asio::awaitable<core::Status> start_stream(AppHandle app, std::shared_ptr<AppState> state, std::string symbol);

// Tears the running stream down; harmless when none runs. Sends only
// "luld-connection-status" false when it stopped a LULD feed.
boost::asio::awaitable<void> tear_down_stream(const AppHandle& app, std::shared_ptr<AppState> state);

// The disconnect command: tear_down_stream, a "connection-status" false
// event with the last symbol, and the title back to "vmL2".
boost::asio::awaitable<void> disconnect_stream(AppHandle app, std::shared_ptr<AppState> state);

// The four consumer tasks, started by start_stream: depth records into the
// book and the page's "depth-update" and "feed-health" events, trades to the
// page, volume figures into the state, contract details into the state and
// to the page; each keeps what it takes in the session too. Each ends at
// the stop signal or at the end of its queue.
boost::asio::awaitable<void> consume_depth(AppHandle app, std::shared_ptr<AppState> state,
                                           async::Receiver<core::DepthUpdate> depth_queue, StopReceiver shutdown,
                                           std::shared_ptr<const net::LinkMonitor> link = nullptr);
boost::asio::awaitable<void> consume_trades(AppHandle app, std::shared_ptr<AppState> state,
                                            async::Receiver<core::TradeUpdate> trade_queue, StopReceiver shutdown);
boost::asio::awaitable<void> consume_rt_volume(std::shared_ptr<AppState> state,
                                               async::Receiver<core::RtVolumeUpdate> rt_volume_queue,
                                               StopReceiver shutdown);
boost::asio::awaitable<void> consume_contract_info(
    AppHandle app, std::shared_ptr<AppState> state,
    async::Receiver<std::optional<core::ContractInfo>> contract_info_queue, StopReceiver shutdown);

// The window title while a stream for `symbol` runs.
std::string stream_title(const std::string& symbol);

// The book's part of a "depth-update": both ladders cut to `depth`, the best
// bid and ask, the spread (absent unless both sides have rows) and the
// update count, each written over what the payload held; the ladders reuse
// the payload's earlier levels and exchange lists.
void add_book(DepthUpdatePayload& payload, const core::L2Book& book, std::uint64_t depth);

// The metrics' part: advances the tracker by the payload's ladders.
void add_metrics(DepthUpdatePayload& payload, core::MetricsTracker& metrics);

// The ladders of a payload in zones of `grouping` ticks (after add_book):
// the ungrouped ladders go to `ungrouped` (the figures are computed from
// them), the payload gets the zones and its grouping. Nothing changes for a
// grouping of 1.
void group_book(DepthUpdatePayload& payload, const core::L2Book& book, std::uint64_t depth, std::uint32_t grouping,
                DepthUpdatePayload& ungrouped);

// The volumes beside the payload's ladders (after group_book), from totals
// by price: each level's, or each zone's as its side rounds it.
void add_volumes(DepthUpdatePayload& payload, const core::VolumeTotals& totals);

// Sets the title the stream's state calls for, marked " (rewind)" while the
// trader looks at a past moment; either part may be left as it is. Taking
// the mark off (a new stream, a return to live) starts a new generation of
// the title, which no rewind begun before it may mark.
boost::asio::awaitable<void> retitle(const AppHandle& app, AppState& state, std::optional<std::string> base,
                                     std::optional<bool> rewinding = std::nullopt);

}  // namespace tessival::app
