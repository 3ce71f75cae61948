// Test support for coroutine tests: each test owns an io_context run by its
// own threads, and every wait is bounded so that a bug fails instead of hanging.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "tessival/async/sleep.hpp"

// ASSERT_TRUE for coroutine bodies, which cannot use a plain return.
#define CO_ASSERT_TRUE(condition)                      \
    if (!(condition)) {                                \
        ADD_FAILURE() << "expected true: " #condition; \
        co_return;                                     \
    }

namespace tessival::async::testing {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// The deadline of the tests that push a hundred thousand frames or more:
// seconds in a plain build, but a minute or more under ThreadSanitizer on a
// busy two-core machine. A passing test never waits for it.
inline constexpr std::chrono::milliseconds kSlowBuildDeadline = std::chrono::minutes(4);

// Polls `done` every 10 ms until it holds or `limit` passes; returns whether it held.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// An io_context run by `threads` threads until the test ends.
class TestRuntime {
public:
    explicit TestRuntime(std::size_t threads) : work_(context_.get_executor()) {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
    }
    ~TestRuntime() {
        work_.reset();
        context_.stop();
        for (auto& thread : threads_) thread.join();
    }
    TestRuntime(const TestRuntime&) = delete;
    TestRuntime& operator=(const TestRuntime&) = delete;

    [[nodiscard]] boost::asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs `body` on a strand of the context and waits for it, at most
    // `limit`. A timeout or an exception fails the test.
    void run(awaitable<void> body, std::chrono::steady_clock::duration limit = 20s) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        boost::asio::co_spawn(boost::asio::make_strand(context_), std::move(body),
                              [done](const std::exception_ptr& failure) {
                                  if (failure) {
                                      done->set_exception(failure);
                                  } else {
                                      done->set_value();
                                  }
                              });
        if (finished.wait_for(limit) == std::future_status::timeout) {
            ADD_FAILURE() << "the test's coroutine did not finish in time";
            return;
        }
        try {
            finished.get();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the test's coroutine threw: " << error.what();
        }
    }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// Awaits `operation` for at most `limit`; std::nullopt (and a test failure
// naming `what`) when it did not complete in time.
template <class T>
awaitable<std::optional<T>> within(awaitable<T> operation, std::chrono::steady_clock::duration limit,
                                   std::string what) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto outcome = co_await (std::move(operation) || sleep_for(limit));
    if (outcome.index() == 1) {
        ADD_FAILURE() << what << " did not complete in time";
        co_return std::nullopt;
    }
    co_return std::move(std::get<0>(outcome));
}

// The same for operations without a result; true when it completed.
inline awaitable<bool> within(awaitable<void> operation, std::chrono::steady_clock::duration limit, std::string what) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto outcome = co_await (std::move(operation) || sleep_for(limit));
    if (outcome.index() == 1) {
        ADD_FAILURE() << what << " did not complete in time";
        co_return false;
    }
    co_return true;
}

// Whether `operation` is still waiting after `delay` (it is then cancelled).
template <class T>
awaitable<bool> still_waiting_after(awaitable<T> operation, std::chrono::steady_clock::duration delay) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto outcome = co_await (std::move(operation) || sleep_for(delay));
    co_return outcome.index() == 1;
}

}  // namespace tessival::async::testing
