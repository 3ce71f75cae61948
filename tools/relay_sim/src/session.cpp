#include "tessival/relay_sim/session.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session_core.hpp"
#include "tessival/relay_sim/upgrade_policy.hpp"
#include "tessival/relay_sim/ws_frame.hpp"

namespace tessival::relay_sim {

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWaitToken = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kCloseGrace{5};
constexpr std::uint16_t kGoingAway = 1001;

}  // namespace

SessionCore::SessionCore(asio::any_io_executor executor, SessionContext context)
    : executor_(std::move(executor)),
      context_(std::move(context)),
      reader_wake_(executor_),
      close_fault_timer_(executor_),
      stop_reading_timer_(executor_),
      stall_timer_(executor_) {}

asio::awaitable<void> SessionCore::run(const Handler& handler) {
    auto self = shared_from_this();
    // Read everything the client sends, for the whole connection.
    asio::co_spawn(
        executor_, [self] { return self->read_loop(); }, asio::detached);
    // Arm the faults the server was given.
    if (context_.faults.close_after) {
        asio::co_spawn(
            executor_, [self] { return self->close_when_due(); }, asio::detached);
    }
    if (context_.faults.stop_reading_after) {
        asio::co_spawn(
            executor_, [self] { return self->stop_reading_when_due(); }, asio::detached);
    }
    if (context_.faults.stall_after) {
        asio::co_spawn(
            executor_, [self] { return self->stall_when_due(); }, asio::detached);
    }
    // Play the handler's scenario; a failing handler costs the connection.
    Session session(self);
    try {
        co_await handler(session);
    } catch (const std::exception& error) {
        log(std::string("handler failed: ") + error.what());
        drop();
    }
    // A scenario that ends with the connection open ends it normally.
    if (is_open()) co_await close(1000, {});
}

asio::awaitable<void> SessionCore::read_loop() {
    auto self = shared_from_this();
    while (true) {
        // Idle while paused, unless the connection is closing (its close reply must be read).
        while (pause_requested_ && !closing_) {
            reader_idle_ = true;
            wake_waiters();
            reader_wake_.expires_at(Clock::time_point::max());
            co_await reader_wake_.async_wait(kWaitToken);
        }
        // The next message; the transport records control frames on the way.
        reader_idle_ = false;
        auto message = co_await transport_read();
        reader_idle_ = true;
        // A read the stall cancelled: idle from now on, until the connection is over.
        if (!message && stalled_ && !closing_) continue;
        if (!message) break;
        // Record it, and queue a text for the handler.
        const auto kind = message->type == FrameType::Text ? ClientFrameKind::Text : ClientFrameKind::Binary;
        context_.transcript->add_frame(context_.id, ClientFrame{kind, message->payload, 0});
        if (message->type == FrameType::Text) inbox_.push_back(std::move(message->payload));
        wake_waiters();
    }
    // The connection is over: nothing is due any more.
    reader_done_ = true;
    close_fault_timer_.cancel();
    stop_reading_timer_.cancel();
    stall_timer_.cancel();
    context_.transcript->end_connection(context_.id);
    wake_waiters();
}

void SessionCore::record_control_frame(ClientFrameKind kind, std::string_view payload, std::uint16_t close_code) {
    if (kind == ClientFrameKind::Pong) ++pong_frames_;
    context_.transcript->add_frame(context_.id, ClientFrame{kind, std::string(payload), close_code});
}

asio::awaitable<void> SessionCore::wait_for_change(Clock::time_point deadline) {
    asio::steady_timer timer(executor_, deadline);
    waiters_.push_back(&timer);
    co_await timer.async_wait(kWaitToken);
    std::erase(waiters_, &timer);
}

void SessionCore::wake_waiters() {
    for (auto* timer : waiters_) timer->cancel();
}

asio::awaitable<std::optional<std::string>> SessionCore::next_text(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (inbox_.empty() && !reader_done_ && Clock::now() < deadline) co_await wait_for_change(deadline);
    if (inbox_.empty()) co_return std::nullopt;
    std::string text = std::move(inbox_.front());
    inbox_.pop_front();
    co_return text;
}

std::vector<std::string> SessionCore::take_texts() {
    std::vector<std::string> texts(std::make_move_iterator(inbox_.begin()), std::make_move_iterator(inbox_.end()));
    inbox_.clear();
    return texts;
}

void SessionCore::pause_reading() { pause_requested_ = true; }

void SessionCore::resume_reading() {
    if (reading_stopped_for_good_) return;
    pause_requested_ = false;
    reader_wake_.cancel();
}

asio::awaitable<bool> SessionCore::send(FrameType type, std::string_view payload) {
    // Stalled: nothing goes out, and the call returns only once the connection is over.
    if (stalled_) co_await wait_closed();
    if (closing_) co_return false;
    const bool written = co_await transport_send(type, payload);
    if (!written) {
        // Perhaps cancelled by the stall, which then holds this call too.
        if (stalled_) co_await wait_closed();
        co_return false;
    }
    ++frames_sent_;
    co_await close_if_frame_limit_reached();
    co_return true;
}

asio::awaitable<bool> SessionCore::send_ping(std::string_view payload) {
    if (stalled_) co_await wait_closed();
    if (closing_) co_return false;
    const bool written = co_await transport_ping(payload);
    if (!written && stalled_) co_await wait_closed();
    co_return written;
}

asio::awaitable<std::uint64_t> SessionCore::send_cycle(const FrameCycle& cycle, std::uint64_t frames) {
    if (stalled_) co_await wait_closed();
    if (closing_ || cycle.frame_count() == 0) co_return 0;
    // Raw bytes must not interleave with the reader's pongs: wait until it is idle.
    pause_requested_ = true;
    while (!reader_idle_ && !reader_done_) co_await wait_for_change(Clock::time_point::max());
    if (reader_done_) co_return 0;

    // As many frames as asked, or as the frame limit still allows.
    std::uint64_t limit = frames;
    if (const auto most = context_.faults.close_after_frames) {
        limit = std::min(limit, *most > frames_sent_ ? *most - frames_sent_ : 0);
    }

    // Whole runs of the cycle, one write each; a fault's close waits for the run to end,
    // a stall cancels it.
    raw_writing_ = true;
    std::uint64_t sent = 0;
    std::size_t next = 0;
    while (sent < limit && !closing_ && !fault_close_pending_ && !stalled_) {
        const auto run = static_cast<std::size_t>(std::min<std::uint64_t>(limit - sent, cycle.frame_count() - next));
        const bool written = co_await transport_write_raw(cycle.frames(next, run));
        if (!written) break;
        sent += run;
        next = (next + run) % cycle.frame_count();
    }
    raw_writing_ = false;
    frames_sent_ += sent;
    if (stalled_) {
        co_await wait_closed();
        co_return sent;
    }

    // A close the fault asked for meanwhile, or the frame limit reached.
    if (fault_close_pending_) {
        fault_close_pending_ = false;
        co_await fault_close();
    } else {
        co_await close_if_frame_limit_reached();
    }
    co_return sent;
}

asio::awaitable<void> SessionCore::close(std::uint16_t code, std::string_view reason) {
    if (closing_ || reader_done_) co_return;
    // Stalled: no close frame; the connection stays open until it is over.
    if (stalled_) {
        co_await wait_closed();
        co_return;
    }
    closing_ = true;
    // A paused reader resumes: the client's close reply must be read.
    reader_wake_.cancel();
    wake_waiters();
    co_await transport_close(code, reason);
    // A client that never answers is dropped after a grace period.
    if (!reader_done_) {
        auto self = shared_from_this();
        asio::co_spawn(
            executor_, [self] { return self->drop_after_grace(); }, asio::detached);
    }
}

asio::awaitable<void> SessionCore::drop_after_grace() {
    asio::steady_timer timer(executor_, kCloseGrace);
    co_await timer.async_wait(kWaitToken);
    if (!reader_done_) transport_drop();
}

void SessionCore::drop() {
    // Stalled: the connection stays open until the server stops.
    if (stalled_) return;
    abort();
}

void SessionCore::abort() {
    if (reader_done_) return;
    closing_ = true;
    transport_drop();
    reader_wake_.cancel();
    wake_waiters();
}

asio::awaitable<void> SessionCore::wait_closed() {
    while (!reader_done_) co_await wait_for_change(Clock::time_point::max());
}

asio::awaitable<void> SessionCore::sleep_until(Clock::time_point when) {
    asio::steady_timer timer(executor_, when);
    co_await timer.async_wait(kWaitToken);
}

asio::awaitable<void> SessionCore::fault_close() {
    if (context_.faults.close_style == CloseStyle::Drop) {
        drop();
        co_return;
    }
    co_await close(kGoingAway, "simulated fault");
}

asio::awaitable<void> SessionCore::close_if_frame_limit_reached() {
    const auto limit = context_.faults.close_after_frames;
    if (!limit || frames_sent_ < *limit || closing_) co_return;
    log("fault: closing after " + std::to_string(frames_sent_) + " frames");
    co_await fault_close();
}

asio::awaitable<void> SessionCore::close_when_due() {
    auto self = shared_from_this();
    close_fault_timer_.expires_after(*context_.faults.close_after);
    const auto [cancelled] = co_await close_fault_timer_.async_wait(kWaitToken);
    if (cancelled || !is_open()) co_return;
    log("fault: closing after " + std::to_string(context_.faults.close_after->count()) + " ms");
    // Raw writes finish their run first; the writer then closes.
    if (raw_writing_) {
        fault_close_pending_ = true;
        co_return;
    }
    co_await fault_close();
}

asio::awaitable<void> SessionCore::stop_reading_when_due() {
    auto self = shared_from_this();
    stop_reading_timer_.expires_after(*context_.faults.stop_reading_after);
    const auto [cancelled] = co_await stop_reading_timer_.async_wait(kWaitToken);
    if (cancelled || !is_open()) co_return;
    log("fault: reading nothing more from the client");
    reading_stopped_for_good_ = true;
    pause_requested_ = true;
}

asio::awaitable<void> SessionCore::stall_when_due() {
    auto self = shared_from_this();
    stall_timer_.expires_after(*context_.faults.stall_after);
    const auto [cancelled] = co_await stall_timer_.async_wait(kWaitToken);
    if (cancelled || !is_open()) co_return;
    log("fault: stalling; sending and reading nothing more");
    // For good: reading stays paused, and the other faults have nothing left to do.
    stalled_ = true;
    reading_stopped_for_good_ = true;
    pause_requested_ = true;
    close_fault_timer_.cancel();
    stop_reading_timer_.cancel();
    // The read in flight would still answer a ping, a write in flight would go on: both end here.
    transport_cancel();
    context_.transcript->mark_stalled(context_.id);
}

void SessionCore::log(std::string_view line) const {
    if (context_.log) context_.log("connection " + std::to_string(context_.id) + ": " + std::string(line));
}

}  // namespace detail

Session::Session(std::shared_ptr<detail::SessionCore> core) : core_(std::move(core)) {}

std::uint64_t Session::connection_id() const noexcept { return core_->context().id; }
const std::string& Session::target() const noexcept { return core_->context().target; }
std::string_view Session::path() const noexcept { return target_path(core_->context().target); }

boost::asio::awaitable<std::optional<std::string>> Session::next_text(std::chrono::milliseconds timeout) {
    return core_->next_text(timeout);
}
std::vector<std::string> Session::take_texts() { return core_->take_texts(); }
void Session::pause_reading() { core_->pause_reading(); }
void Session::resume_reading() { core_->resume_reading(); }

boost::asio::awaitable<bool> Session::send_text(std::string_view text) { return core_->send(FrameType::Text, text); }
boost::asio::awaitable<bool> Session::send_binary(std::string_view bytes) {
    return core_->send(FrameType::Binary, bytes);
}
boost::asio::awaitable<bool> Session::send_ping(std::string_view payload) { return core_->send_ping(payload); }
boost::asio::awaitable<std::uint64_t> Session::send_cycle(const FrameCycle& cycle, std::uint64_t frames) {
    return core_->send_cycle(cycle, frames);
}

boost::asio::awaitable<void> Session::close(std::uint16_t code, std::string_view reason) {
    return core_->close(code, reason);
}
void Session::drop() { core_->drop(); }
boost::asio::awaitable<void> Session::wait_closed() { return core_->wait_closed(); }
bool Session::is_open() const noexcept { return core_->is_open(); }

boost::asio::awaitable<void> Session::sleep_for(std::chrono::nanoseconds duration) {
    return core_->sleep_until(std::chrono::steady_clock::now() + duration);
}
boost::asio::awaitable<void> Session::sleep_until(std::chrono::steady_clock::time_point when) {
    return core_->sleep_until(when);
}

std::uint64_t Session::frames_sent() const noexcept { return core_->frames_sent(); }
std::uint64_t Session::pong_frames_received() const noexcept { return core_->pong_frames_received(); }
void Session::log(std::string_view line) const { core_->log(line); }

}  // namespace tessival::relay_sim
