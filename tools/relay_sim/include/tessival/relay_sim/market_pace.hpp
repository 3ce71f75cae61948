// The pace of a live market: how many trades and depth changes fall due in
// each tick, at a depth rate and a trade rate (a second), with a burst now and
// then that multiplies both.
//
// Outside a burst, each tick starts one with a chance of its length over 8 s
// (about one every 8 s); a burst lasts 0.3-2 s. The counts are Poisson draws
// on the rates times the tick's length. Time is only what the caller says has
// passed, so a test plays the same ticks as the live relay without a clock.
// The draws come from the caller's random stream, in a fixed order.
//
// The live relay plays a tick's trades first, then quote changes until it has
// made at least the depth changes due.
#pragma once

#include <algorithm>
#include <random>

namespace tessival::relay_sim {

struct TickEvents {
    int trades = 0;
    int depth_changes = 0;
};

class MarketPace {
public:
    static constexpr double kMeanSecondsBetweenBursts = 8.0;

    MarketPace(double depth_rate, double trade_rate, double burst_factor, std::mt19937_64& random)
        : depth_rate_(depth_rate), trade_rate_(trade_rate), burst_factor_(burst_factor), random_(random) {}

    // The events due in the `elapsed` seconds since the last tick.
    TickEvents tick(double elapsed) {
        now_ += elapsed;
        const double factor = rate_factor(elapsed);
        const int trades = due(trade_rate_ * factor, elapsed);
        const int depth_changes = due(depth_rate_ * factor, elapsed);
        return TickEvents{trades, depth_changes};
    }

private:
    double rate_factor(double elapsed) {
        if (now_ < burst_end_) return burst_factor_;
        if (!std::bernoulli_distribution(std::min(1.0, elapsed / kMeanSecondsBetweenBursts))(random_)) return 1.0;
        burst_end_ = now_ + std::uniform_real_distribution<double>(0.3, 2.0)(random_);
        return burst_factor_;
    }

    int due(double rate, double seconds) {
        const double mean = rate * seconds;
        if (mean <= 0.0) return 0;
        return std::poisson_distribution<int>(mean)(random_);
    }

    double depth_rate_;
    double trade_rate_;
    double burst_factor_;
    std::mt19937_64& random_;
    double now_ = 0.0;        // seconds since the first tick began
    double burst_end_ = 0.0;  // on the same clock
};

}  // namespace tessival::relay_sim
