#include "tessival/net/ws_client.hpp"

#include <variant>
#include <vector>

#include "tessival/net/feed_client.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/net/ws_connection.hpp"

namespace tessival::net {

namespace log_target = core::log_target;
using core::ContractInfo;
using core::DepthUpdate;
using core::RtVolumeUpdate;
using core::TradeUpdate;
using protocol::kDecodePadding;
using protocol::pong_message;
using protocol::RelayDecoder;
using protocol::RelayMessage;
using protocol::RelayPing;
using protocol::SnapshotInserts;
using protocol::subscribe_message;

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = log_target::ws_client;
static_assert(kWsMessagePadding >= kDecodePadding);

// Depth records, prints and volume figures handed over at most this many
// of each at a time.
constexpr std::size_t kHandOverBatch = 256;

// The relay's messages to the four queues. Depth records, prints and the
// day's volume figures (one after each print) are gathered and handed over
// in batches, each to its own queue (one wake-up of its consumer per batch
// instead of one per record); every other record goes on its own.
class RelayFeed final : public FeedHandler {
public:
    RelayFeed(async::Sender<DepthUpdate> depth, async::Sender<TradeUpdate> trades,
              async::Sender<RtVolumeUpdate> rt_volume, async::Sender<std::optional<ContractInfo>> contract_info,
              LinkMonitor* monitor)
        : depth_(std::move(depth)),
          trades_(std::move(trades)),
          rt_volume_(std::move(rt_volume)),
          contract_info_(std::move(contract_info)),
          monitor_(monitor) {
        pending_.reserve(kHandOverBatch);
        pending_trades_.reserve(kHandOverBatch);
        pending_volumes_.reserve(kHandOverBatch);
    }

    bool take(std::string_view frame, std::chrono::steady_clock::time_point arrived) override {
        // The reader leaves padding after every message: parse it where it lies.
        message_ = decoder_.decode_padded(frame);
        if (auto* update = std::get_if<DepthUpdate>(&message_)) {
            update->arrived = arrived;
            pending_.push_back(std::move(*update));
            return true;
        }
        if (auto* trade = std::get_if<TradeUpdate>(&message_)) {
            trade->arrived = arrived;
            pending_trades_.push_back(std::move(*trade));
            return true;
        }
        if (auto* volume = std::get_if<RtVolumeUpdate>(&message_)) {
            volume->arrived = arrived;
            pending_volumes_.push_back(*volume);
            return true;
        }
        stamp(arrived);
        message_arrived_ = arrived;
        return false;
    }

    [[nodiscard]] bool gathered() const override {
        return !pending_.empty() || !pending_trades_.empty() || !pending_volumes_.empty();
    }
    [[nodiscard]] bool gathered_full() const override {
        return pending_.size() >= kHandOverBatch || pending_trades_.size() >= kHandOverBatch ||
               pending_volumes_.size() >= kHandOverBatch;
    }

    // The gathered prints into the trades queue, the gathered volume figures
    // into theirs and the gathered depth records into the depth queue, each
    // in order, waiting for room as needed; false once a receiver is gone,
    // and nothing more handed over then (prints first: a client whose trades
    // consumer is gone hands nothing of what came after the print on).
    asio::awaitable<bool> hand_over() override {
        bool handed_over = true;
        if (!pending_trades_.empty()) handed_over = co_await trades_.send_all(pending_trades_);
        if (handed_over && !pending_volumes_.empty()) handed_over = co_await rt_volume_.send_all(pending_volumes_);
        if (handed_over && !pending_.empty()) {
            if (monitor_) monitor_->depth_arrived(pending_.back().arrived);
            handed_over = co_await depth_.send_all(pending_);
        }
        pending_.clear();
        pending_trades_.clear();
        pending_volumes_.clear();
        co_return handed_over;
    }

    // Hands one decoded message other than those gathered on. "Status"
    // notices and messages of unknown kinds are passed over.
    asio::awaitable<bool> deliver(std::string_view /*frame*/, WsConnection& connection) override {
        if (auto* snapshot = std::get_if<SnapshotInserts>(&message_)) {
            if (monitor_) monitor_->depth_arrived(message_arrived_);
            co_await replay_snapshot(std::move(*snapshot), depth_);
            co_return true;
        }
        if (auto* contract = std::get_if<ContractInfo>(&message_)) {
            co_await contract_info_.send(std::optional<ContractInfo>(std::move(*contract)));
            co_return true;
        }
        if (std::holds_alternative<RelayPing>(message_)) co_await connection.write_text(pong_message());
        co_return true;
    }

private:
    // Every record of the message that deliver() hands on carries its arrival;
    // a snapshot's inserts say they are one.
    void stamp(std::chrono::steady_clock::time_point arrived) {
        if (auto* snapshot = std::get_if<SnapshotInserts>(&message_)) {
            for (DepthUpdate& insert : snapshot->inserts) {
                insert.arrived = arrived;
                insert.from_snapshot = true;
            }
        }
    }

    async::Sender<DepthUpdate> depth_;
    async::Sender<TradeUpdate> trades_;
    async::Sender<RtVolumeUpdate> rt_volume_;
    async::Sender<std::optional<ContractInfo>> contract_info_;
    LinkMonitor* monitor_;
    RelayDecoder decoder_;
    RelayMessage message_;
    std::chrono::steady_clock::time_point message_arrived_{};  // of message_, when deliver() is to follow
    std::vector<DepthUpdate> pending_;
    std::vector<TradeUpdate> pending_trades_;
    std::vector<RtVolumeUpdate> pending_volumes_;
};

}  // namespace

asio::awaitable<bool> replay_snapshot(SnapshotInserts snapshot, async::Sender<DepthUpdate>& depth_queue) {
    co_return co_await depth_queue.send_all(snapshot.inserts);
}

asio::awaitable<void> run_relay_client(std::string url, std::string symbol, async::Sender<DepthUpdate> depth_queue,
                                       async::Sender<TradeUpdate> trade_queue,
                                       async::Sender<RtVolumeUpdate> rt_volume_queue,
                                       async::Sender<std::optional<ContractInfo>> contract_info_queue,
                                       FeedTiming timing, std::shared_ptr<LinkMonitor> monitor) {
    RelayFeed feed(std::move(depth_queue), std::move(trade_queue), std::move(rt_volume_queue),
                   std::move(contract_info_queue), monitor.get());
    std::string request = subscribe_message(symbol);
    FeedLink link{"L2", kTarget, std::move(url), std::move(symbol), std::move(request), FeedRules{}};
    co_await run_feed_client(std::move(link), feed, timing, monitor.get());
}

}  // namespace tessival::net
