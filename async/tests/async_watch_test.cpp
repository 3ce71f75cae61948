/*
 * Drives a channel that holds a single value through make_watch, which returns a sender and a
 * copyable receiver. Each test runs one coroutine on a TestRuntime and follows the receiver's read
 * mark: changed() waits until there is a value this receiver has not read, and value() is what
 * marks it read, so has_changed() drops back to false after it. Closing the sender also ends a
 * wait, with true while an unread value remains and false afterwards.
 */
#include "tessival/async/watch.hpp"

#include <optional>
#include <string>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "tessival/testing/async_test_support.hpp"
#include "tessival/async/sleep.hpp"
#include "tessival/async/task.hpp"

namespace tessival::async {
namespace {

using namespace testing;
using boost::asio::awaitable;

TEST(AsyncWatch, ChangedWakesOnSendAndValueMarksTheValueRead) {
    TestRuntime runtime(2);
    runtime.run([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto [sender, receiver] = make_watch(executor, false);
        // The initial value counts as read.
        EXPECT_FALSE(receiver.has_changed());
        EXPECT_TRUE(co_await still_waiting_after(receiver.changed(), 20ms));

        // A sender on another strand flips it while this receiver waits.
        auto stopper = spawn_task(executor, [](WatchSender<bool>& tx) -> awaitable<void> {
            // The delay gives the receiver time to suspend in changed(), so the send has a waiter
            // to wake. If the send came first, the unread value would still complete the wait.
            co_await sleep_for(20ms);
            EXPECT_TRUE(tx.send(true));
        }(sender));
        auto outcome = co_await within(receiver.changed(), 5s, "changed");
        // Comparing with a filled optional needs both a result and the value true; a plain truth
        // test would also accept an optional holding false.
        EXPECT_EQ(outcome, std::optional<bool>(true));
        EXPECT_TRUE(receiver.has_changed());
        EXPECT_TRUE(receiver.value());
        EXPECT_FALSE(receiver.has_changed());
        // The task holds `sender` by reference, so it must finish before this frame and its
        // bindings go away.
        co_await stopper.join();
    }());
}

TEST(AsyncWatch, ChangedMarksNothingReadSoARaceCannotLoseIt) {
    TestRuntime runtime(1);
    runtime.run([]() -> awaitable<void> {
        auto [sender, receiver] = make_watch(co_await boost::asio::this_coro::executor, 0);
        EXPECT_TRUE(sender.send(5));
        EXPECT_TRUE(co_await receiver.changed());
        // The second wait returns at once because the 5 is still unread; a waiter that loses a
        // race after waking can simply wait again.
        EXPECT_TRUE(co_await receiver.changed());
        EXPECT_EQ(receiver.value(), 5);
        EXPECT_TRUE(co_await still_waiting_after(receiver.changed(), 20ms));
    }());
}

TEST(AsyncWatch, DroppingTheSenderCountsAsAChange) {
    TestRuntime runtime(2);
    runtime.run([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto [sender, receiver] = make_watch(executor, false);
        // The sender moves into the task's own parameter, leaving no live sender in this coroutine
        // to hold the channel open.
        auto dropper = spawn_task(executor, [](WatchSender<bool> tx) -> awaitable<void> {
            co_await sleep_for(20ms);
            tx.close();
        }(std::move(sender)));
        // Nothing new to read, the sender is gone: false, at once from then on.
        auto outcome = co_await within(receiver.changed(), 5s, "changed");
        EXPECT_EQ(outcome, std::optional<bool>(false));
        // After the close has_changed() reports true although no value was sent, while changed()
        // gives false; the two differ exactly here.
        EXPECT_TRUE(receiver.has_changed());
        EXPECT_TRUE(receiver.is_closed());
        EXPECT_FALSE(co_await receiver.changed());
        // The last value, here the initial false, stays readable after the close.
        EXPECT_FALSE(receiver.value());
        co_await dropper.join();
    }());
}

TEST(AsyncWatch, AValueSentJustBeforeTheSenderGoesIsStillRead) {
    TestRuntime runtime(1);
    runtime.run([]() -> awaitable<void> {
        auto [sender, receiver] = make_watch(co_await boost::asio::this_coro::executor, false);
        EXPECT_TRUE(sender.send(true));
        sender.close();
        // The unread true outranks the close, so the first wait gives true; once value() has read
        // it, only the close is left and the next wait gives false.
        EXPECT_TRUE(co_await receiver.changed());
        EXPECT_TRUE(receiver.value());
        EXPECT_FALSE(co_await receiver.changed());
    }());
}

TEST(AsyncWatch, OnlyTheLatestValueIsKept) {
    TestRuntime runtime(1);
    runtime.run([]() -> awaitable<void> {
        auto [sender, receiver] = make_watch<std::string>(co_await boost::asio::this_coro::executor, "a");
        // No read happens between the sends, yet each succeeds: a new value replaces the unread
        // one instead of queueing behind it.
        for (const char* value : {"b", "c", "d"}) EXPECT_TRUE(sender.send(value));
        EXPECT_TRUE(co_await receiver.changed());
        EXPECT_EQ(receiver.value(), "d");
        EXPECT_FALSE(receiver.has_changed());
    }());
}

TEST(AsyncWatch, CopiesAreIndependentReceivers) {
    TestRuntime runtime(1);
    runtime.run([]() -> awaitable<void> {
        auto [sender, first] = make_watch(co_await boost::asio::this_coro::executor, 0);
        auto second = first;
        EXPECT_TRUE(sender.send(1));
        EXPECT_EQ(first.value(), 1);
        // Reading through one copy leaves the other's change unread.
        EXPECT_FALSE(first.has_changed());
        EXPECT_TRUE(second.has_changed());
        // A copy starts from the version its source has read.
        auto third = first;
        // `first` had read the 1 before it was copied, so `third` has nothing new, while `second`
        // still has.
        EXPECT_FALSE(third.has_changed());
        EXPECT_EQ(second.value(), 1);
    }());
}

TEST(AsyncWatch, SendFailsHarmlesslyOnceEveryReceiverIsGone) {
    TestRuntime runtime(1);
    runtime.run([]() -> awaitable<void> {
        auto [sender, receiver] = make_watch(co_await boost::asio::this_coro::executor, false);
        // The optional lets the test destroy this receiver at a chosen point with reset(), which a
        // structured binding does not allow.
        std::optional<WatchReceiver<bool>> copy(receiver);
        { auto gone = std::move(receiver); }
        EXPECT_FALSE(sender.is_closed());
        EXPECT_TRUE(sender.send(true));
        copy.reset();
        EXPECT_TRUE(sender.is_closed());
        // With no receiver left, send() reports the failure by returning false.
        EXPECT_FALSE(sender.send(false));
    }());
}

}  // namespace
}  // namespace tessival::async
