// The LULD feed: bands around the mean price of the last five minutes, sent
// whenever they move. The price comes from the L2 sessions of the same
// symbol when there are any, else from a slow walk of the feed's own.
#include <random>

#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/luld.hpp"
#include "tessival/protocol/messages.hpp"

namespace tessival::relay_sim {

using protocol::is_pong_request;
using protocol::luld_message;
using protocol::ping_message;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::minutes kReferenceWindow{5};
constexpr std::string_view kIntradayIndicator = "B";

boost::asio::awaitable<void> run_luld(Session& session, LuldOptions options) {
    // Wait for the subscribe request.
    const auto symbol = co_await wait_for_subscribe(session, kSubscribeTimeout);
    if (!symbol) {
        session.log("no subscribe request; closing");
        co_return;
    }
    session.log("LULD subscribed to " + *symbol);

    // The reference price: one sample per evaluation over the window.
    const auto profile = profile_for(*symbol, options.seed);
    const auto evaluation = std::max(options.evaluation_interval, std::chrono::milliseconds(1));
    ReferencePrice reference(static_cast<std::size_t>(
        std::max<std::int64_t>(1, std::chrono::milliseconds(kReferenceWindow).count() / evaluation.count())));
    std::mt19937_64 random(mix_seed(options.seed, *symbol) ^ 0x1d1dULL);
    std::int64_t own_walk_cents = profile.reference_cents;

    std::optional<BandPrices> sent_bands;
    std::uint64_t pings_sent = 0;
    std::uint64_t pongs_received = 0;
    auto next_ping = Clock::now() + options.ping_interval;
    auto next_evaluation = Clock::now();
    while (session.is_open()) {
        // The price now, and the bands of the mean price.
        own_walk_cents = std::max<std::int64_t>(1, own_walk_cents + std::uniform_int_distribution<int>(-1, 1)(random));
        const auto board_price = options.board ? options.board->last(*symbol) : std::nullopt;
        reference.add(board_price.value_or(static_cast<double>(own_walk_cents) / 100.0));
        const auto bands = luld_band_prices(reference.value(), profile.tier);

        // An update only when the bands moved.
        if (bands != sent_bands) {
            sent_bands = bands;
            protocol::LuldBand band;
            band.symbol = *symbol;
            band.limit_up = bands.limit_up;
            band.limit_down = bands.limit_down;
            band.indicator = std::string(kIntradayIndicator);
            const bool sent = co_await session.send_text(luld_message(band));
            if (!sent) break;
        }
        if (options.ping_interval.count() > 0 && Clock::now() >= next_ping) {
            next_ping = Clock::now() + options.ping_interval;
            ++pings_sent;
            const bool sent = co_await session.send_text(ping_message());
            if (!sent) break;
        }
        for (const auto& text : session.take_texts()) {
            if (is_pong_request(text)) ++pongs_received;
        }

        next_evaluation += evaluation;
        co_await session.sleep_until(next_evaluation);
    }
    session.log("LULD session ended: " + std::to_string(session.frames_sent()) + " frames sent, " +
                std::to_string(pings_sent) + " Ping messages and " + std::to_string(pongs_received) + " pongs");
}

}  // namespace

Handler luld_handler(LuldOptions options) {
    return [options](Session& session) { return run_luld(session, options); };
}

}  // namespace tessival::relay_sim
