// The flood: depth changes written as fast as the socket takes them.
//
// The frames are built before the clock starts: a cycle of market changes
// that ends where it began (its last changes put the book back), encoded
// once as WebSocket frames and written in whole runs, so sending costs the
// flood nothing per frame. Repeating the cycle keeps the book exact.
#include <algorithm>
#include <random>

#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/malformed.hpp"
#include "tessival/relay_sim/market.hpp"
#include "tessival/protocol/messages.hpp"
#include "tessival/relay_sim/ws_frame.hpp"

namespace tessival::relay_sim {

using protocol::contract_info_message;
using protocol::depth_message;
using protocol::flood_done_message;
using protocol::snapshot_message;
using protocol::status_message;
using protocol::subscribe_symbol;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCycleSteps = 8192;
constexpr std::size_t kStepsPerTrade = 40;

// A cycle of frames and how many depth frames lie before each of them.
struct FloodPlan {
    std::string snapshot;
    FrameCycle cycle;
    std::vector<std::uint64_t> depth_before;  // cycle.frame_count() + 1 entries

    [[nodiscard]] std::uint64_t depth_per_cycle() const { return depth_before.back(); }

    // Frames to send so that exactly `depth_frames` depth frames go out.
    [[nodiscard]] std::uint64_t frames_for(std::uint64_t depth_frames) const {
        const std::uint64_t cycles = depth_frames / depth_per_cycle();
        const std::uint64_t rest = depth_frames % depth_per_cycle();
        const auto end = std::lower_bound(depth_before.begin(), depth_before.end(), rest);
        return cycles * cycle.frame_count() + static_cast<std::uint64_t>(end - depth_before.begin());
    }

    // Depth frames among the first `frames` frames.
    [[nodiscard]] std::uint64_t depth_in(std::uint64_t frames) const {
        return frames / cycle.frame_count() * depth_per_cycle() + depth_before[frames % cycle.frame_count()];
    }
};

FloodPlan build_plan(const std::string& symbol, const FloodOptions& options) {
    FloodPlan plan;
    const auto profile = profile_for(symbol, options.seed);
    MarketSimulator market(profile, mix_seed(options.seed, symbol));
    plan.snapshot = snapshot_message(symbol, market.rows(core::DepthSide::Bid), market.rows(core::DepthSide::Ask));

    // The market's changes, back to where they started.
    const MarketSimulator start = market;
    std::vector<core::DepthUpdate> changes;
    for (std::size_t step = 0; step < kCycleSteps; ++step) {
        if (step % kStepsPerTrade == kStepsPerTrade - 1) {
            (void)market.step_trade(changes);
        } else {
            market.step_quotes(changes);
        }
    }
    market.return_to(start, changes);

    // Encoded once, with malformed frames mixed in at the asked ratio.
    std::mt19937_64 random(options.seed ^ 0xf100dULL);
    std::bernoulli_distribution malformed(options.malformed_ratio);
    const auto& catalogue = malformed_frames();
    plan.depth_before.push_back(0);
    for (const auto& change : changes) {
        if (options.malformed_ratio > 0.0 && malformed(random)) {
            const auto& bad = catalogue[random() % catalogue.size()];
            plan.cycle.append(bad.type == FrameType::Binary ? Opcode::Binary : Opcode::Text, bad.payload);
            plan.depth_before.push_back(plan.depth_before.back());
        }
        plan.cycle.append(Opcode::Text, depth_message(change));
        plan.depth_before.push_back(plan.depth_before.back() + 1);
    }
    return plan;
}

// The subscribe request, read one frame at a time so that the reader stops
// right after it: no read may be pending while the flood writes.
boost::asio::awaitable<std::optional<std::string>> subscribe_then_pause(Session& session) {
    const auto deadline = Clock::now() + kSubscribeTimeout;
    while (Clock::now() < deadline) {
        session.pause_reading();
        const auto text =
            co_await session.next_text(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!text) break;
        if (auto symbol = subscribe_symbol(*text)) co_return symbol;
        session.resume_reading();
    }
    co_return std::nullopt;
}

boost::asio::awaitable<void> run_flood(Session& session, FloodOptions options) {
    const auto symbol = co_await subscribe_then_pause(session);
    if (!symbol) {
        session.log("no subscribe request; closing");
        co_return;
    }
    session.log("flood subscribed to " + *symbol);

    // The frames, then the opening messages.
    const FloodPlan plan = build_plan(*symbol, options);
    const auto profile = profile_for(*symbol, options.seed);
    const std::vector<std::string> opening{status_message(*symbol), contract_info_message(*symbol, profile.contract),
                                           plan.snapshot};
    for (const auto& text : opening) {
        const bool sent = co_await session.send_text(text);
        if (!sent) co_return;
    }

    // The flood itself, timed.
    const auto started = Clock::now();
    const std::uint64_t frames = co_await session.send_cycle(plan.cycle, plan.frames_for(options.depth_frames));
    const std::chrono::duration<double> elapsed = Clock::now() - started;
    const std::uint64_t depth_frames = plan.depth_in(frames);

    // The count, to the client and to the log; then the connection stays until the client leaves.
    (void)co_await session.send_text(flood_done_message(depth_frames));
    const double rate = elapsed.count() > 0 ? static_cast<double>(frames) / elapsed.count() : 0.0;
    session.log("flood: sent " + std::to_string(depth_frames) + " depth frames (" + std::to_string(frames) +
                " frames) in " + std::to_string(elapsed.count()) +
                " s: " + std::to_string(static_cast<std::uint64_t>(rate)) + " frames/s");
    session.resume_reading();
    co_await session.wait_closed();
}

}  // namespace

Handler flood_handler(FloodOptions options) {
    return [options](Session& session) { return run_flood(session, options); };
}

}  // namespace tessival::relay_sim
