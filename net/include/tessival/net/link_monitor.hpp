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
// The client also marks when it last handed a depth change on, so the book's
// age counts from the change's arrival, not from when a consumer applied it.
//
// Costs: relaxed atomic stores, one per phase change, two per socket wait and
// one (with a clock read) per batch of depth changes handed on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tessival::net {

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

    // Depth changes that arrived at `when` were handed on.
    void depth_arrived(Clock::time_point when) noexcept {
        last_depth_.store(when.time_since_epoch().count(), std::memory_order_relaxed);
    }
    // When depth changes were last handed on; none before the first.
    [[nodiscard]] std::optional<Clock::time_point> last_depth() const noexcept {
        const auto at = last_depth_.load(std::memory_order_relaxed);
        if (at == kNever) return std::nullopt;
        return Clock::time_point(Clock::duration(at));
    }

private:
    static constexpr Clock::rep kNotSilent = INT64_MIN;
    static constexpr Clock::rep kNever = INT64_MIN;

    std::atomic<LinkPhase> phase_{LinkPhase::Connecting};
    std::atomic<Clock::rep> silent_since_{kNotSilent};
    std::atomic<Clock::rep> last_depth_{kNever};
};

}  // namespace tessival::net
