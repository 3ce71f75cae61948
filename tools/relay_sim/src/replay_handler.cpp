// A recording played back: each frame at its offset from the subscribe
// request, divided by the speed.
#include "tessival/relay_sim/handlers.hpp"

namespace tessival::relay_sim {

using protocol::RecordedFrame;

namespace {

using Clock = std::chrono::steady_clock;

boost::asio::awaitable<void> run_replay(Session& session, std::shared_ptr<const std::vector<RecordedFrame>> frames,
                                        double speed) {
    // Wait for the subscribe request; the recording's clock starts there.
    const auto symbol = co_await wait_for_subscribe(session, kSubscribeTimeout);
    if (!symbol) {
        session.log("no subscribe request; closing");
        co_return;
    }
    session.log("replay subscribed to " + *symbol + ": " + std::to_string(frames->size()) + " frames");
    const auto started = Clock::now();

    // Each frame at its time.
    std::uint64_t sent = 0;
    for (const auto& frame : *frames) {
        const std::chrono::duration<double, std::milli> offset(static_cast<double>(frame.t_ms) / speed);
        co_await session.sleep_until(started + std::chrono::duration_cast<Clock::duration>(offset));
        const bool written = co_await session.send_text(frame.text);
        if (!written) break;
        ++sent;
    }
    session.log("replay ended: " + std::to_string(sent) + " of " + std::to_string(frames->size()) + " frames sent");
    co_await session.wait_closed();
}

}  // namespace

Handler replay_handler(std::vector<RecordedFrame> frames, double speed) {
    auto shared = std::make_shared<const std::vector<RecordedFrame>>(std::move(frames));
    return [shared, speed](Session& session) { return run_replay(session, shared, speed); };
}

}  // namespace tessival::relay_sim
