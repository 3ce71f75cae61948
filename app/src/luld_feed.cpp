#include "tessival/app/luld_feed.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <variant>

#include "next_event.hpp"
#include "tessival/core/async/sleep.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/core/luld_protocol.hpp"
#include "tessival/core/relay_protocol.hpp"
#include "tessival/core/ws_connection.hpp"

namespace tessival::app {

namespace asio = boost::asio;
namespace async = core::async;
using namespace asio::experimental::awaitable_operators;
using core::log_target::gui;

namespace {

// Waits out the pause; true when the stop signal changed meanwhile.
asio::awaitable<bool> pause_or_stop(StopReceiver& stop, std::chrono::steady_clock::duration pause) {
    const auto first = co_await (async::sleep_for(pause) || stop.changed());
    co_return first.index() == 1;
}

enum class ReadEnd { Lost, Stopped };

// Reads until the link ends or the stop signal says stop.
asio::awaitable<ReadEnd> read_bands(const AppHandle& app, core::WsConnection& connection, StopReceiver& stop) {
    for (;;) {
        auto next = co_await (connection.read() || stop.changed());
        if (next.index() == 1) {
            // The stop signal changed: keep reading unless it says stop.
            if (!detail::stop_requested(stop)) continue;
            co_await connection.close();
            co_return ReadEnd::Stopped;
        }
        const core::ReadResult& frame = std::get<0>(next);
        switch (frame.kind) {
            case core::FrameKind::Text: {
                const core::LuldMessage message = core::decode_luld_frame(frame.text);
                if (const auto* band = std::get_if<core::LuldBand>(&message)) {
                    app.emit(LuldUpdatePayload{band->symbol, band->limit_up, band->limit_down, band->indicator});
                } else if (std::holds_alternative<core::LuldPing>(message)) {
                    co_await connection.write_text(core::pong_message());
                }
                break;
            }
            case core::FrameKind::Binary:
                break;
            case core::FrameKind::Closed:
            case core::FrameKind::Ended:
                co_return ReadEnd::Lost;
            case core::FrameKind::Failed:
                core::log::error(gui, "LULD WS error: {}", frame.error);
                co_return ReadEnd::Lost;
        }
    }
}

}  // namespace

asio::awaitable<void> start_luld_task(AppHandle app, std::shared_ptr<AppState> state, std::string symbol) {
    auto [stop_tx, stop_rx] = async::make_watch(app.executor, false);
    {
        auto locked = co_await state->luld_shutdown_tx.lock();
        *locked = std::move(stop_tx);
    }
    std::string url = (co_await load(state->settings)).luld_ws_url;
    auto task = async::spawn_task(app.executor, luld_background(app, state, std::move(symbol), std::move(url), std::move(stop_rx)));
    {
        auto locked = co_await state->luld_task.lock();
        *locked = std::move(task);
    }
}

asio::awaitable<void> stop_luld_task(std::shared_ptr<AppState> state) {
    {
        auto stop = co_await state->luld_shutdown_tx.lock();
        if (*stop) {
            (*stop)->send(true);
            stop->reset();
        }
    }
    auto task = co_await state->luld_task.lock();
    if (!*task) co_return;
    (*task)->abort();
    co_await (*task)->join();
    task->reset();
}

asio::awaitable<void> luld_background(AppHandle app, std::shared_ptr<AppState> /*state*/, std::string symbol,
                                      std::string url, StopReceiver stop,
                                      std::chrono::steady_clock::duration retry_pause) {
    const std::string masked_url = core::mask_api_key(url);
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        // 1. Connect, watching the stop signal.
        auto opened = co_await (core::WsConnection::open(executor, url) || stop.changed());
        if (opened.index() == 1) co_return;
        auto& connection = std::get<0>(opened);

        // 2. A failed connection: warn, pause, try again.
        if (!connection) {
            core::log::warn(gui, "LULD WS connect failed ({}): {}", masked_url, connection.error());
            const bool stopped = co_await pause_or_stop(stop, retry_pause);
            if (stopped) co_return;
            continue;
        }

        // 3. Subscribe; a failed send reconnects at once.
        const std::string request = core::subscribe_message(symbol);
        const auto ec = co_await connection->write_text(request);
        if (ec) {
            core::log::warn(gui, "LULD WS subscribe send failed: {}", ec.message());
            continue;
        }
        app.emit(LuldConnectionStatusPayload{true});
        core::log::info(gui, "LULD WS connected, subscribed to {}", symbol);

        // 4. Read until the link ends or a stop.
        const ReadEnd end = co_await read_bands(app, *connection, stop);

        // 5. Disconnected: tell the page; end on a stop, else pause and reconnect.
        app.emit(LuldConnectionStatusPayload{false});
        if (end == ReadEnd::Stopped || detail::stop_requested(stop)) co_return;
        core::log::info(gui, "LULD WS disconnected, reconnecting in 5s...");
        const bool stopped = co_await pause_or_stop(stop, retry_pause);
        if (stopped) co_return;
    }
}

}  // namespace tessival::app
