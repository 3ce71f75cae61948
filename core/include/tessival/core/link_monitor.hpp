// What a feed client knows of its link, published for another thread (the
// feed-health indicator) to read at any moment without a lock.
//
// The client moves the phase: Connecting until its first subscribe request
// is written, Subscribed while a link it subscribed on is open, Reconnecting
// from any failure (refused, dropped, declared dead) until the next subscribe.
// The connection marks the moment it began waiting on a silent socket and
// clears the mark when bytes arrive, so the silence counts only time spent
// waiting for the relay, never time the client spends handing records on.
//
// Costs: relaxed atomic stores, one per phase change and two per socket wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tessival::core {

enum class LinkPhase : std::uint8_t { Connecting, Subscribed, Reconnecting };

class LinkMonitor {
public:
    using Clock = std::chrono::steady_clock;

    void set_phase(LinkPhase phase) noexcept { phase_.store(phase, std::memory_order_relaxed); }
    [[nodiscard]] LinkPhase phase() const noexcept { return phase_.load(std::memory_order_relaxed); }

    // The socket has been waited on, with nothing arriving, since `since`.
    void silent_since(Clock::time_point since) noexcept {
        silent_since_.store(since.time_since_epoch().count(), std::memory_order_relaxed);
    }
    // Bytes arrived, or the client is not waiting on the socket.
    void heard() noexcept { silent_since_.store(kNotSilent, std::memory_order_relaxed); }

    // How long the link has been silent at `now`; zero while it is not.
    [[nodiscard]] Clock::duration silence(Clock::time_point now) const noexcept {
        const auto since = silent_since_.load(std::memory_order_relaxed);
        if (since == kNotSilent) return Clock::duration::zero();
        const Clock::duration elapsed = now - Clock::time_point(Clock::duration(since));
        return elapsed > Clock::duration::zero() ? elapsed : Clock::duration::zero();
    }

private:
    static constexpr Clock::rep kNotSilent = INT64_MIN;

    std::atomic<LinkPhase> phase_{LinkPhase::Connecting};
    std::atomic<Clock::rep> silent_since_{kNotSilent};
};

}  // namespace tessival::core
