/*
 * Reads a session's text messages until one is a subscription and returns its symbol, or nothing
 * if the time runs out or next_text yields no text.
 */
#include "tessival/relay_sim/handlers.hpp"
#include "tessival/protocol/messages.hpp"

namespace tessival::relay_sim {

using protocol::subscribe_symbol;

boost::asio::awaitable<std::optional<std::string>> wait_for_subscribe(Session& session,
                                                                      std::chrono::milliseconds timeout) {
    // One deadline covers the whole wait, so other messages do not extend it: with a 1000 ms
    // timeout and a message after 400 ms, about 600 ms remain.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) co_return std::nullopt;
        const auto text = co_await session.next_text(left);
        if (!text) co_return std::nullopt;
        if (auto symbol = subscribe_symbol(*text)) co_return symbol;
    }
}

}  // namespace tessival::relay_sim
