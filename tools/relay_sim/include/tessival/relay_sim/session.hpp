// One upgraded WebSocket connection, as a handler sees it: what the client
// asked for, what it sends, and the means to send, ping, close or drop.
//
// A handler is a coroutine that receives the session and plays one scenario
// (the live market, a flood, a script, a test's own steps). Everything runs
// on the server's one I/O thread; a handler must not block it.
//
// Reading: from the upgrade on, a reader takes every frame the client sends
// (answering its pings and its close as the protocol wants), records each
// frame and control frame in the server's transcript, and queues the text
// frames for next_text(). Pausing stops it after the frame it is waiting for.
//
// Writing: a handler sends one thing at a time (await each call before the
// next). Every send returns false once the connection is closing or gone,
// so loops end by checking it. The configured faults (close after N frames
// or after a delay, stop reading after a delay, stall after a delay) act on
// their own.
//
// Stalling: once the stall fault begins, the connection stays open and
// nothing more is sent or read, not even a pong or a close frame. Sends,
// pings and close then wait until the connection is over (the server
// stopping; a client that leaves goes unnoticed) and fail; drop does nothing.
//
// Costs: one copy of each received message; sends write straight
// to the socket with no queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace tessival::relay_sim {

namespace detail {
class SessionCore;
}
class FrameCycle;

// How a fault ends a connection: with the closing handshake (code 1001), or
// by dropping the TCP connection without a close frame.
enum class CloseStyle : std::uint8_t { Handshake, Drop };

// Faults applied to every connection of a server; all off by default.
struct SessionFaults {
    std::optional<std::uint64_t> close_after_frames;       // data frames sent
    std::optional<std::chrono::milliseconds> close_after;  // from the upgrade
    CloseStyle close_style = CloseStyle::Handshake;
    std::optional<std::chrono::milliseconds> stop_reading_after;  // from the upgrade; for good
    std::optional<std::chrono::milliseconds> stall_after;         // from the upgrade; for good
};

class Session {
public:
    explicit Session(std::shared_ptr<detail::SessionCore> core);

    // 1 for the server's first TCP connection, counting refused ones too.
    [[nodiscard]] std::uint64_t connection_id() const noexcept;
    // The upgrade request's target (path and query) and its path alone.
    [[nodiscard]] const std::string& target() const noexcept;
    [[nodiscard]] std::string_view path() const noexcept;

    // The client's next text frame, or nothing when the timeout passes or
    // the connection has ended with no text left.
    boost::asio::awaitable<std::optional<std::string>> next_text(std::chrono::milliseconds timeout);
    // The text frames received and not yet taken, without waiting.
    [[nodiscard]] std::vector<std::string> take_texts();
    // Stop reading after the frame the reader waits for; resume. A fault's
    // stop is for good: resume_reading() does not undo it.
    void pause_reading();
    void resume_reading();

    boost::asio::awaitable<bool> send_text(std::string_view text);
    boost::asio::awaitable<bool> send_binary(std::string_view bytes);
    // A ping control frame; the payload holds at most 125 bytes.
    boost::asio::awaitable<bool> send_ping(std::string_view payload = {});
    // `frames` frames of the cycle, starting at its first and wrapping round,
    // written in large batches straight to the socket. Pauses reading and
    // waits until the reader is idle first (so no reply of the reader's can
    // fall between the batches), and leaves reading paused. Returns the
    // number of frames written.
    boost::asio::awaitable<std::uint64_t> send_cycle(const FrameCycle& cycle, std::uint64_t frames);

    // The closing handshake; a client that does not answer within 5 s is dropped.
    boost::asio::awaitable<void> close(std::uint16_t code = 1000, std::string_view reason = {});
    // Closes the TCP connection at once, without a close frame.
    void drop();
    // Returns once the connection is over (closed, dropped or lost).
    boost::asio::awaitable<void> wait_closed();
    [[nodiscard]] bool is_open() const noexcept;

    boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds duration);
    boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point when);

    [[nodiscard]] std::uint64_t frames_sent() const noexcept;
    [[nodiscard]] std::uint64_t pong_frames_received() const noexcept;
    // One line to the server's log, prefixed with the connection.
    void log(std::string_view line) const;

private:
    std::shared_ptr<detail::SessionCore> core_;
};

// A connection's scenario. Called once per upgraded connection; the
// connection is closed normally when it returns with the connection open.
using Handler = std::function<boost::asio::awaitable<void>(Session&)>;

}  // namespace tessival::relay_sim
