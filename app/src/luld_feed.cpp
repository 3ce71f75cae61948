#include "tessival/app/luld_feed.hpp"

#include <variant>

#include "tessival/core/logging.hpp"
#include "tessival/protocol/luld_protocol.hpp"
#include "tessival/protocol/relay_protocol.hpp"

namespace tessival::app {

namespace asio = boost::asio;
using core::log_target::gui;

namespace {

// Band updates to the page as they come; "Ping" answered with the pong text;
// the link's state to the page as luld-connection-status.
class LuldFeed final : public net::FeedHandler {
public:
    LuldFeed(AppHandle app, std::shared_ptr<FeedState> feed_state)
        : app_(std::move(app)), feed_state_(std::move(feed_state)) {}

    bool take(std::string_view frame, std::chrono::steady_clock::time_point /*arrived*/) override {
        const protocol::LuldMessage message = protocol::decode_luld_frame(frame);
        if (const auto* band = std::get_if<protocol::LuldBand>(&message)) {
            feed_state_->send_luld_band(*app_.window, LuldUpdatePayload{*band});
            return true;
        }
        return !std::holds_alternative<protocol::LuldPing>(message);
    }

    asio::awaitable<bool> deliver(std::string_view /*frame*/, net::WsConnection& connection) override {
        // Only a "Ping" comes here; a failed answer shows as the link's next read.
        co_await connection.write_text(protocol::pong_message());
        co_return true;
    }

    void on_subscribed() override { feed_state_->send_luld_connected(*app_.window, true); }
    void on_link_lost() override { feed_state_->send_luld_connected(*app_.window, false); }

private:
    AppHandle app_;
    std::shared_ptr<FeedState> feed_state_;
};

}  // namespace

asio::awaitable<void> start_luld_task(AppHandle app, std::shared_ptr<AppState> state, std::string symbol) {
    std::string url = (co_await load(state->settings)).luld_ws_url;
    auto task = co_await state->luld_task.lock();
    // One feed at a time: a task still in the slot ends before its successor
    // starts (dropping its handle would only detach it).
    if (*task) {
        (*task)->abort();
        co_await (*task)->join();
    }
    *task = async::spawn_task(
        app.executor, luld_background(app, state->feed_state, std::move(symbol), std::move(url), state->feed_timing));
}

asio::awaitable<bool> stop_luld_task(std::shared_ptr<AppState> state) {
    auto task = co_await state->luld_task.lock();
    if (!*task) co_return false;
    (*task)->abort();
    co_await (*task)->join();
    task->reset();
    co_return true;
}

asio::awaitable<void> luld_background(AppHandle app, std::shared_ptr<FeedState> feed_state, std::string symbol,
                                      std::string url, net::FeedTiming timing) {
    LuldFeed feed(app, std::move(feed_state));
    std::string request = protocol::subscribe_message(symbol);
    // The LULD feed retries a failed subscribe at once, and says nothing
    // more than its WARN after a failed connect.
    const net::FeedRules rules{.pause_after_failed_subscribe = false, .announce_retry_after_failed_connect = false};
    net::FeedLink link{"LULD", gui, std::move(url), std::move(symbol), std::move(request), rules};
    co_await net::run_feed_client(std::move(link), feed, timing);
}

}  // namespace tessival::app
