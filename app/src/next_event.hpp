// The consumer tasks' one wait: the stop signal first, then the queue.
//
// Sources are checked in a fixed order before waiting, and the wait itself
// races only operations that take nothing (a value is taken after the race),
// so no record is lost to a losing branch.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <utility>

#include "tessival/async/cancellation.hpp"
#include "tessival/async/queue.hpp"
#include "tessival/async/watch.hpp"

namespace tessival::app::detail {

template <class T>
struct NextEvent {
    enum class Kind { Stop, Value, End } kind;
    std::optional<T> value;
};

// True when the stop signal says stop: it was set, or its sender is gone
// (nobody could ever set it any more).
inline bool stop_requested(async::WatchReceiver<bool>& stop) {
    if (!stop.has_changed()) return false;
    return stop.value() || stop.is_closed();
}

template <class T>
boost::asio::awaitable<NextEvent<T>> next_event(async::WatchReceiver<bool>& stop, async::Receiver<T>& queue) {
    using namespace boost::asio::experimental::awaitable_operators;
    for (;;) {
        if (stop_requested(stop)) co_return NextEvent<T>{NextEvent<T>::Kind::Stop, std::nullopt};
        if (auto value = queue.try_receive()) co_return NextEvent<T>{NextEvent<T>::Kind::Value, std::move(value)};
        if (queue.ended()) co_return NextEvent<T>{NextEvent<T>::Kind::End, std::nullopt};
        if (stop.has_changed()) continue;  // a change that was not a stop: look again
        co_await (stop.wait_changed_or_cancelled() || queue.wait_ready_or_cancelled());
        async::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
    }
}

}  // namespace tessival::app::detail
