// The state and logic of one connection behind Session: the reader, the
// text inbox, the faults, and the rules for closing. The transport (the
// server's WebSocket session, one subclass over ByteStream for plain and TLS
// connections alike) does only the I/O.
//
// Invariants: one thread touches a core (the server's I/O thread); at most
// one handler write is in flight; raw writes happen only while the reader is
// idle; once `closing_` or `stalled_` is set nothing more is sent, and once
// `stalled_` is set nothing more is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tessival/relay_sim/session.hpp"
#include "tessival/relay_sim/transcript.hpp"
#include "tessival/relay_sim/ws_frame.hpp"

namespace tessival::relay_sim::detail {

namespace asio = boost::asio;

struct SessionContext {
    std::uint64_t id = 0;
    std::string target;
    Transcript* transcript = nullptr;
    SessionFaults faults;
    std::function<void(std::string_view)> log;
};

struct IncomingMessage {
    FrameType type = FrameType::Text;
    std::string payload;
};

class SessionCore : public std::enable_shared_from_this<SessionCore> {
public:
    SessionCore(asio::any_io_executor executor, SessionContext context);
    virtual ~SessionCore() = default;
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // The connection's life: the reader, the fault timers and the handler.
    asio::awaitable<void> run(const Handler& handler);

    // What Session offers (documented there).
    [[nodiscard]] const SessionContext& context() const noexcept { return context_; }
    asio::awaitable<std::optional<std::string>> next_text(std::chrono::milliseconds timeout);
    std::vector<std::string> take_texts();
    void pause_reading();
    void resume_reading();
    asio::awaitable<bool> send(FrameType type, std::string_view payload);
    asio::awaitable<bool> send_ping(std::string_view payload);
    asio::awaitable<std::uint64_t> send_cycle(const FrameCycle& cycle, std::uint64_t frames);
    asio::awaitable<void> close(std::uint16_t code, std::string_view reason);
    void drop();
    // Ends the connection at once, stalled or not: the server is stopping.
    void abort();
    asio::awaitable<void> wait_closed();
    [[nodiscard]] bool is_open() const noexcept { return !closing_ && !reader_done_; }
    asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point when);
    [[nodiscard]] std::uint64_t frames_sent() const noexcept { return frames_sent_; }
    [[nodiscard]] std::uint64_t pong_frames_received() const noexcept { return pong_frames_; }
    void log(std::string_view line) const;

protected:
    // The transport. Reads come only from the reader; writes only from the
    // handler's one call at a time, except close and drop.
    virtual asio::awaitable<bool> transport_send(FrameType type, std::string_view payload) = 0;
    virtual asio::awaitable<bool> transport_ping(std::string_view payload) = 0;
    virtual asio::awaitable<void> transport_close(std::uint16_t code, std::string_view reason) = 0;
    virtual asio::awaitable<bool> transport_write_raw(std::string_view bytes) = 0;
    virtual asio::awaitable<std::optional<IncomingMessage>> transport_read() = 0;
    virtual void transport_drop() noexcept = 0;
    // Cancels the reads and writes in flight; the connection stays open.
    virtual void transport_cancel() noexcept = 0;

    // Called by the transport for each control frame its reads meet.
    void record_control_frame(ClientFrameKind kind, std::string_view payload, std::uint16_t close_code);
    [[nodiscard]] bool closing() const noexcept { return closing_; }
    [[nodiscard]] bool stalled() const noexcept { return stalled_; }

private:
    asio::awaitable<void> read_loop();
    asio::awaitable<void> close_when_due();
    asio::awaitable<void> stop_reading_when_due();
    asio::awaitable<void> stall_when_due();
    asio::awaitable<void> drop_after_grace();
    asio::awaitable<void> fault_close();
    asio::awaitable<void> close_if_frame_limit_reached();
    // Waits until something changes (a text arrives, the reader goes idle or
    // ends) or the deadline passes. Any number of waiters.
    asio::awaitable<void> wait_for_change(std::chrono::steady_clock::time_point deadline);
    void wake_waiters();

    asio::any_io_executor executor_;
    SessionContext context_;
    std::deque<std::string> inbox_;
    std::vector<asio::steady_timer*> waiters_;
    asio::steady_timer reader_wake_;
    asio::steady_timer close_fault_timer_;
    asio::steady_timer stop_reading_timer_;
    asio::steady_timer stall_timer_;
    bool pause_requested_ = false;
    bool reading_stopped_for_good_ = false;
    bool reader_idle_ = true;
    bool reader_done_ = false;
    bool closing_ = false;
    bool raw_writing_ = false;
    bool fault_close_pending_ = false;
    bool stalled_ = false;
    std::uint64_t frames_sent_ = 0;
    std::uint64_t pong_frames_ = 0;
};

}  // namespace tessival::relay_sim::detail
