// The live L2 relay: the opening messages, then a market paced by a 10 ms
// tick, with bursts, keep-alives and optional malformed frames mixed in.
#include <random>

#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/malformed.hpp"
#include "tessival/relay_sim/market.hpp"
#include "tessival/relay_sim/market_pace.hpp"
#include "tessival/protocol/messages.hpp"

namespace tessival::relay_sim {

using protocol::contract_info_message;
using protocol::depth_message;
using protocol::is_pong_request;
using protocol::ping_message;
using protocol::rt_volume_message;
using protocol::snapshot_message;
using protocol::status_message;
using protocol::trade_message;
using protocol::trade_time_now;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The shortest wait between batches; a late wake-up is made good through the measured elapsed
// time.
constexpr std::chrono::milliseconds kTick{10};

// Serves one connection. The coroutines work on the object's members, so it must outlive run().
// changes_ is a scratch list shared by run() and trade(): each clears it, has the market fill it
// and awaits send_changes() before it is used again.
class LiveL2Session {
public:
    // pacing_ is seeded from options_, since the parameter has been moved from by then; this
    // relies on options_ being declared before pacing_.
    LiveL2Session(Session& session, LiveMarketOptions options)
        : session_(session), options_(std::move(options)), pacing_(options_.seed ^ 0x5eedULL) {}

    boost::asio::awaitable<void> run() {
        // Wait for the subscribe request.
        const auto symbol = co_await wait_for_subscribe(session_, kSubscribeTimeout);
        if (!symbol) {
            session_.log("no subscribe request; closing");
            co_return;
        }
        session_.log("L2 subscribed to " + *symbol);

        // The opening: the notice, the company, the book and the day's figures.
        const auto profile = profile_for(*symbol, options_.seed);
        // The opening snapshot is taken before the market's first step, so every later change
        // applies to the book the client was given.
        MarketSimulator market(profile, mix_seed(options_.seed, *symbol));
        const std::vector<std::string> opening{
            status_message(*symbol), contract_info_message(*symbol, profile.contract),
            snapshot_message(*symbol, market.rows(core::DepthSide::Bid), market.rows(core::DepthSide::Ask)),
            rt_volume_message(market.volume())};
        // The opening goes through send(), so malformed frames may be mixed in here as well.
        for (const auto& text : opening) {
            const bool sent = co_await send(text);
            if (!sent) co_return;
        }

        // The live stream, one batch of events per tick.
        MarketPace pace(options_.depth_rate, options_.trade_rate, options_.burst_factor, pacing_);
        auto last_tick = Clock::now();
        auto next_ping = last_tick + options_.ping_interval;
        auto next_ws_ping = last_tick + options_.ws_ping_interval;
        while (session_.is_open()) {
            // The next wake-up is set from the actual last one, so delays cause no run of catch-up
            // ticks. Waking at 13 ms instead of 10 gives an elapsed time of 0.013 s and a next
            // wake-up at 23 ms.
            co_await session_.sleep_until(last_tick + kTick);
            const auto now = Clock::now();
            const double elapsed = Seconds(now - last_tick).count();
            last_tick = now;

            // Trades and quote changes due in this tick.
            const TickEvents due = pace.tick(elapsed);
            for (int i = 0; i < due.trades; ++i) {
                const bool sent = co_await trade(market, *symbol);
                if (!sent) co_return;
            }
            // Counts changes, not steps, because one step can make several. With 5 due and steps
            // of 1, 3 and 2 changes, it stops at 6. Each step makes at least one change, so the
            // loop ends. Changes caused by trades come on top.
            for (int made = 0; made < due.depth_changes;) {
                changes_.clear();
                market.step_quotes(changes_);
                const bool sent = co_await send_changes();
                if (!sent) co_return;
                made += static_cast<int>(changes_.size());
            }

            // Keep-alives at their intervals; count the pongs that came back.
            if (options_.ping_interval.count() > 0 && now >= next_ping) {
                next_ping = now + options_.ping_interval;
                ++pings_sent_;
                // Sent directly rather than through send(), so no malformed frame precedes it and
                // the sent callback does not see it.
                const bool sent = co_await session_.send_text(ping_message());
                if (!sent) co_return;
            }
            if (options_.ws_ping_interval.count() > 0 && now >= next_ws_ping) {
                next_ws_ping = now + options_.ws_ping_interval;
                ++ws_pings_sent_;
                const bool sent = co_await session_.send_ping("tessival-relay-sim " + std::to_string(ws_pings_sent_));
                if (!sent) co_return;
            }
            count_pongs();
        }
    }

    // Call it after run() has ended. Pongs are counted once more because a failed send leaves
    // run() before its own count.
    void log_summary() {
        count_pongs();
        session_.log("L2 session ended: " + std::to_string(session_.frames_sent()) + " frames sent, " +
                     std::to_string(pings_sent_) + " Ping messages and " + std::to_string(pongs_received_) +
                     " pongs, " + std::to_string(ws_pings_sent_) + " ping frames and " +
                     std::to_string(session_.pong_frames_received()) + " pong frames");
    }

private:
    // One data frame, after a malformed one now and then.
    boost::asio::awaitable<bool> send(const std::string& text) {
        // At ratio 0 nothing is drawn from pacing_ here. The malformed frame goes in addition to
        // the real one, never in its place, so the client still receives every book change.
        if (options_.malformed_ratio > 0.0 && std::bernoulli_distribution(options_.malformed_ratio)(pacing_)) {
            const auto& catalogue = malformed_frames();
            const auto& bad = catalogue[pacing_() % catalogue.size()];
            bool sent = false;
            if (bad.type == FrameType::Binary) {
                sent = co_await session_.send_binary(bad.payload);
            } else {
                sent = co_await session_.send_text(bad.payload);
            }
            if (!sent) co_return false;
        }
        const bool sent = co_await session_.send_text(text);
        // Only genuine frames that were sent are reported, not the malformed ones.
        if (sent && options_.sent) options_.sent(text);
        co_return sent;
    }

    // The order must be kept: a position freed by a delete can be reused by an insert later in the
    // same batch.
    boost::asio::awaitable<bool> send_changes() {
        for (const auto& change : changes_) {
            const bool sent = co_await send(depth_message(change));
            if (!sent) co_return false;
        }
        co_return true;
    }

    // A trade: the quotes it takes, its print, and the day's new figures.
    boost::asio::awaitable<bool> trade(MarketSimulator& market, const std::string& symbol) {
        changes_.clear();
        // An odd lot, under 100 shares, changes no quotes; send_changes() then sends nothing and
        // returns true.
        auto print = market.step_trade(changes_);
        // The market leaves the time empty, so it is stamped here.
        print.time = trade_time_now();
        const bool changed = co_await send_changes();
        if (!changed) co_return false;
        const bool printed = co_await send(trade_message(print));
        if (!printed) co_return false;
        // Published only once the print has gone out, so a LULD session given the same board can
        // follow this price.
        if (options_.board) options_.board->publish(symbol, print.price);
        co_return co_await send(rt_volume_message(market.volume()));
    }

    void count_pongs() {
        for (const auto& text : session_.take_texts()) {
            if (is_pong_request(text)) ++pongs_received_;
        }
    }

    Session& session_;
    LiveMarketOptions options_;
    std::mt19937_64 pacing_;  // timing and faults; the market has its own stream
    std::vector<core::DepthUpdate> changes_;
    std::uint64_t pings_sent_ = 0;
    std::uint64_t pongs_received_ = 0;
    std::uint64_t ws_pings_sent_ = 0;
};

// Options come by value because the coroutine outlives the call that starts it. The summary is
// logged on every ordinary return from run(), even when no subscribe request came.
boost::asio::awaitable<void> run_live_l2(Session& session, LiveMarketOptions options) {
    LiveL2Session live(session, std::move(options));
    co_await live.run();
    live.log_summary();
}

}  // namespace

Handler live_l2_handler(LiveMarketOptions options) {
    return [options](Session& session) { return run_live_l2(session, options); };
}

}  // namespace tessival::relay_sim
