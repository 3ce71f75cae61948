/*
 * Exercises the bounded queue from make_queue by driving its two ends from coroutines: sends wait
 * while the queue is full, receives wait while it is empty, and the loss of either end wakes the
 * other. A test typically holds the receiving end in the coroutine given to runtime.run, while
 * producers run as tasks of their own that own or borrow the sender. Many waits that ought to end
 * are wrapped in within, so that a lost wake-up shows as a failed check instead of a hang. Waits
 * that ought not to end go through still_waiting_after. The ring storage is checked separately
 * against a std::deque, without a runtime.
 */
#include "tessival/async/queue.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <numeric>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "tessival/testing/async_test_support.hpp"
#include "tessival/async/interval_timer.hpp"
#include "tessival/async/sleep.hpp"
#include "tessival/async/task.hpp"
#include "tessival/async/watch.hpp"

namespace tessival::async {
namespace {

using namespace testing;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;

// Builds 0 to count - 1, the sequence a lossless and ordered run must deliver; comparing whole
// vectors catches a lost, doubled or swapped value. count must not be negative, because the cast
// would turn it into a huge size.
std::vector<int> iota_values(int count) {
    std::vector<int> values(static_cast<std::size_t>(count));
    std::iota(values.begin(), values.end(), 0);
    return values;
}

// Owns the sender through its by-value parameter. When the loop is done the coroutine frame goes,
// and the sender with it, which is what ends the consumer's receive loop. sent is only a
// reference, so the caller's counter has to outlive the task.
awaitable<void> produce(Sender<int> sender, int count, std::atomic<int>& sent) {
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(co_await sender.send(i));
        // Counted after the send has completed, so the counter may lag behind the queue but never
        // runs ahead of it.
        sent.fetch_add(1);
    }
}

// The consumer pauses for 1 ms after every 100 values, 100 pauses for the 10,000 values, which
// gives the producer time to fill the four slots and run into the limit.
TEST(AsyncQueue, SlowConsumerReceivesEveryValueInOrderAndHoldsTheProducerBack) {
    constexpr std::size_t capacity = 4;
    constexpr int count = 10'000;
    TestRuntime runtime(4);
    runtime.run([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto [sender, receiver] = make_queue<int>(executor, capacity);
        // Lives in this coroutine's frame while the producer updates it from another thread, so
        // the producer must be joined before the frame ends.
        std::atomic<int> sent{0};
        auto producer = spawn_task(runtime.executor(), produce(std::move(sender), count, sent));

        std::vector<int> received;
        int most_ahead = 0;
        for (;;) {
            // How far the producer got ahead of this consumer.
            most_ahead = std::max(most_ahead, sent.load() - static_cast<int>(received.size()));
            auto value = co_await receiver.receive();
            // An empty optional means the sender is gone and the buffer is drained, so nothing can
            // be lost by leaving here.
            if (!value) break;
            received.push_back(*value);
            if (received.size() % 100 == 0) co_await sleep_for(1ms);
        }
        EXPECT_EQ(received, iota_values(count));
        // Completed sends minus values taken is at most what the queue holds. With 250 values
        // received, for example, sent can be 254 at the most.
        EXPECT_LE(most_ahead, static_cast<int>(capacity));
        // Guards against an empty proof: the upper bound would also hold if the producer had never
        // been seen ahead.
        EXPECT_GE(most_ahead, 1);
        EXPECT_TRUE(co_await within(producer.join(), 5s, "the producer"));
    }());
}

TEST(AsyncQueue, SendWaitsWhileFullAndResumesWhenOneValueIsTaken) {
    TestRuntime runtime(2);
    runtime.run([]() -> awaitable<void> {
        auto [sender, receiver] = make_queue<std::string>(co_await boost::asio::this_coro::executor, 2);
        EXPECT_TRUE(co_await sender.send("a"));
        EXPECT_TRUE(co_await sender.send("b"));
        // A third value finds the queue full and waits.
        EXPECT_TRUE(co_await still_waiting_after(sender.send("c"), 50ms));
        // One value taken makes room for exactly one more.
        EXPECT_EQ(receiver.try_receive(), "a");
        // The send that was given up must have left nothing behind. This "c" takes the one free
        // slot, and the receives below find a single "c".
        EXPECT_TRUE(co_await sender.send("c"));
        EXPECT_TRUE(co_await still_waiting_after(sender.send("d"), 20ms));
        EXPECT_EQ(co_await receiver.receive(), "b");
        EXPECT_EQ(co_await receiver.receive(), "c");
        // The abandoned "d" must not slip in either once "b" and "c" have made room, so a
        // cancelled send may not stay on as a waiter.
        EXPECT_EQ(receiver.try_receive(), std::nullopt);
    }());
}

// One way for the receiving end to go away. give_up is a plain function pointer, so the lambdas
// supplied for it cannot capture; the executor is passed in for the case that has to make a second
// queue.
struct ReceiverEnd {
    const char* name;
    void (*give_up)(std::optional<Receiver<int>>&, const boost::asio::any_io_executor&);
};

// GoogleTest finds this by argument-dependent lookup. Without it the parameter would be printed as
// raw bytes, which contain pointer values.
void PrintTo(const ReceiverEnd& end, std::ostream* out) { *out << end.name; }

class AsyncQueueReceiverGone : public ::testing::TestWithParam<ReceiverEnd> {};

TEST_P(AsyncQueueReceiverGone, SendFailsAndWakesABlockedSenderWithFalse) {
    TestRuntime runtime(2);
    runtime.run([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto [sender, receiver_end] = make_queue<int>(executor, 1);
        // A structured binding lives until its scope ends, so the receiver moves into an optional
        // that a case can reset early.
        std::optional<Receiver<int>> receiver(std::move(receiver_end));
        EXPECT_TRUE(co_await sender.send(1));
        EXPECT_FALSE(sender.is_closed());

        // A second value blocks on the full queue in a task of its own.
        auto blocked_result = std::make_shared<std::optional<bool>>();
        // The lambda takes what it needs as parameters, since those are kept in the coroutine
        // frame. Captures would live in the lambda object, which is gone at the end of this
        // statement while the coroutine still runs. The sender is passed by reference because the
        // test goes on using it below.
        auto blocked = spawn_task(executor, [](Sender<int>& tx, auto result) -> awaitable<void> {
            *result = co_await tx.send(2);
        }(sender, blocked_result));
        co_await sleep_for(30ms);
        EXPECT_FALSE(blocked.finished());

        // The receiving end goes away: the waiting send wakes with false.
        GetParam().give_up(receiver, executor);
        EXPECT_TRUE(co_await within(blocked.join(), 5s, "the blocked send"));
        // The result is a plain optional written by the other task, so it is read only after the
        // join. Comparing with an optional that holds false also tells a send that returned false
        // from one that never stored a result.
        EXPECT_EQ(*blocked_result, std::optional<bool>(false));
        // Later sends fail at once.
        EXPECT_TRUE(sender.is_closed());
        EXPECT_FALSE(co_await sender.send(3));
    }());
}

// Runs the test once for each way of giving up. "destroyed" ends the Receiver object, "closed"
// leaves it alive, and "replaced" keeps the object but attaches it to a different queue. The last
// argument turns the case name into the test name's suffix, so names may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ends, AsyncQueueReceiverGone,
    ::testing::Values(ReceiverEnd{"destroyed", [](std::optional<Receiver<int>>& end,
                                                  const boost::asio::any_io_executor&) { end.reset(); }},
                      ReceiverEnd{"closed", [](std::optional<Receiver<int>>& end,
                                               const boost::asio::any_io_executor&) { end->close(); }},
                      ReceiverEnd{"replaced",
                                  [](std::optional<Receiver<int>>& end, const boost::asio::any_io_executor& executor) {
                                      // Assigning another queue's end gives up this one.
                                      auto other = make_queue<int>(executor, 1);
                                      *end = std::move(other.second);
                                  }}),
    [](const ::testing::TestParamInfo<ReceiverEnd>& test_info) { return std::string(test_info.param.name); });

// An empty result from try_receive does not say whether more can come; ended settles that. It
// turns true only when the sender is gone and the last buffered value has been taken.
TEST(AsyncQueue, ReceiveDrainsBufferedValuesBeforeReportingTheEnd) {
    TestRuntime runtime(2);
    runtime.run([]() -> awaitable<void> {
        auto [sender, receiver] = make_queue<int>(co_await boost::asio::this_coro::executor, 8);
        // Empty but open: nothing to take, not ended.
        EXPECT_EQ(receiver.try_receive(), std::nullopt);
        EXPECT_FALSE(receiver.ended());

        for (int value : {10, 20, 30}) EXPECT_TRUE(co_await sender.send(value));
        sender.close();
        // The sender is gone, yet everything buffered comes first.
        EXPECT_FALSE(receiver.ended());
        EXPECT_EQ(co_await receiver.receive(), 10);
        EXPECT_EQ(receiver.try_receive(), 20);
        EXPECT_EQ(co_await receiver.receive(), 30);
        EXPECT_TRUE(receiver.ended());
        EXPECT_EQ(co_await receiver.receive(), std::nullopt);
        // The end is lasting: asking again returns empty at once instead of waiting.
        EXPECT_EQ(co_await receiver.receive(), std::nullopt);
    }());
}

TEST(AsyncQueue, WaitingReceiverWakesWhenTheSenderGoes) {
    TestRuntime runtime(2);
    runtime.run([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto [sender, receiver] = make_queue<int>(executor, 8);
        auto dropper = spawn_task(executor, [](Sender<int> tx) -> awaitable<void> {
            co_await sleep_for(30ms);
            tx.close();
        }(std::move(sender)));
        auto outcome = co_await within(receiver.receive(), 5s, "receive");
        // outcome is an optional within an optional. The outer one says whether receive finished
        // in time, the inner one is empty when the queue has ended, so the outer must be checked
        // before it is dereferenced.
        CO_ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, std::nullopt);
        EXPECT_TRUE(receiver.ended());
        co_await dropper.join();
    }());
}

TEST(AsyncQueue, CancelledReceiveAndWaitReadyTakeNothing) {
    TestRuntime runtime(2);
    runtime.run([]() -> awaitable<void> {
        auto [sender, receiver] = make_queue<int>(co_await boost::asio::this_coro::executor, 8);
        // Both give up on an empty queue.
        EXPECT_TRUE(co_await still_waiting_after(receiver.receive(), 20ms));
        EXPECT_TRUE(co_await still_waiting_after(receiver.wait_ready(), 20ms));
        // The value sent afterwards is the next one received.
        EXPECT_TRUE(co_await sender.send(7));
        co_await receiver.wait_ready();
        // Waiting for readiness takes nothing, so a second wait finds the same value still there
        // and returns too.
        co_await receiver.wait_ready();
        EXPECT_EQ(receiver.try_receive(), 7);
    }());
}

// The queue has four slots. A batched wait returns when the wanted count is buffered, when no slot
// is left, or when the sender has ended, whichever comes first.
TEST(AsyncQueue, BatchedReadinessWaitsForTheCountTheFullQueueOrTheEnd) {
    TestRuntime runtime(2);
    runtime.run([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto [sender, receiver] = make_queue<int>(executor, 4);
        // Two of three values do not wake it; the third does.
        EXPECT_TRUE(co_await sender.send(1));
        EXPECT_TRUE(co_await sender.send(2));
        EXPECT_TRUE(co_await still_waiting_after(receiver.wait_batch_or_cancelled(3), 20ms));
        auto third = spawn_task(executor, [](Sender<int>& tx) -> awaitable<void> {
            co_await sleep_for(20ms);
            co_await tx.send(3);
        }(sender));
        EXPECT_TRUE(co_await within(receiver.wait_batch_or_cancelled(3), 5s, "the third value"));
        // Joined before going on, because the task borrows the sender and its value has to be in
        // the queue ahead of the 4.
        co_await third.join();
        // More than the queue holds: a full queue wakes it, or the producer would wait forever.
        EXPECT_TRUE(co_await sender.send(4));
        EXPECT_TRUE(co_await within(receiver.wait_batch_or_cancelled(100), 5s, "a full queue"));
        // A plain wait after a batched one wakes at one value again.
        for (int expected = 1; expected <= 4; ++expected) EXPECT_EQ(receiver.try_receive(), expected);
        EXPECT_TRUE(co_await sender.send(5));
        EXPECT_TRUE(co_await within(receiver.wait_ready(), 5s, "one value"));
        EXPECT_EQ(receiver.try_receive(), 5);
        // The sender's end wakes it with fewer values.
        EXPECT_TRUE(co_await sender.send(6));
        sender.close();
        // One value is buffered and three are wanted. The close comes before the wait here, so the
        // wait must notice an end that is already in place.
        EXPECT_TRUE(co_await within(receiver.wait_batch_or_cancelled(3), 5s, "the end"));
        EXPECT_EQ(receiver.try_receive(), 6);
        EXPECT_TRUE(receiver.ended());
    }());
}

TEST(AsyncQueue, TrySendPutsWithoutWaitingAndReportsFullAndClosed) {
    TestRuntime runtime(1);
    runtime.run([]() -> awaitable<void> {
        auto [sender, receiver] = make_queue<std::string>(co_await boost::asio::this_coro::executor, 2);
        std::string value = "a";
        // value goes in as an lvalue that a successful call may take from, hence the new
        // assignment before each further value. After Full and Closed its content has to be
        // intact.
        EXPECT_EQ(sender.try_send(value), Sender<std::string>::TryResult::Sent);
        value = "b";
        EXPECT_EQ(sender.try_send(value), Sender<std::string>::TryResult::Sent);
        value = "c";
        EXPECT_EQ(sender.try_send(value), Sender<std::string>::TryResult::Full);
        EXPECT_EQ(value, "c");  // kept for a later send
        EXPECT_EQ(receiver.try_receive(), "a");
        EXPECT_EQ(receiver.try_receive(), "b");
        // The queue has been emptied first, so the Closed below comes from the receiver's end and
        // not from a lack of room.
        receiver.close();
        EXPECT_EQ(sender.try_send(value), Sender<std::string>::TryResult::Closed);
        EXPECT_EQ(value, "c");
        co_return;
    }());
}

TEST(AsyncQueue, BatchReceiveTakesTheOldestUpToItsMaximumAndFreesRoomForAWaitingSender) {
    TestRuntime runtime(1);
    runtime.run([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto [sender, receiver] = make_queue<int>(executor, 3);
        for (int i = 1; i <= 3; ++i) co_await sender.send(i);

        // A sender waiting for room is let in once a batch is taken.
        bool fourth_sent = false;
        // Here the lambda is handed over uncalled and co_spawn keeps it for as long as the
        // coroutine runs, so captures are usable. fourth_sent can be a plain bool because the
        // runtime has one thread; for the same reason the loop below has to post, which lets the
        // sender run, rather than spin.
        boost::asio::co_spawn(
            executor, [&sender = sender, &fourth_sent]() -> awaitable<void> { fourth_sent = co_await sender.send(4); },
            boost::asio::detached);
        // The 0 is a marker that must survive, to show that batches are added behind what the
        // vector already holds.
        std::vector<int> batch{0};
        EXPECT_EQ(receiver.try_receive_some(batch, 2), 2u);
        EXPECT_EQ(batch, (std::vector<int>{0, 1, 2}));  // appended, oldest first
        while (!fourth_sent) co_await boost::asio::post(executor, boost::asio::use_awaitable);

        // The 3 was left behind and the 4 has been let in, so a maximum of ten yields two.
        EXPECT_EQ(receiver.try_receive_some(batch, 10), 2u);
        EXPECT_EQ(batch, (std::vector<int>{0, 1, 2, 3, 4}));
        // A count of 0 only means that the queue is empty. It is the same before and after the
        // close, and ended tells the two apart.
        EXPECT_EQ(receiver.try_receive_some(batch, 10), 0u);
        EXPECT_FALSE(receiver.ended());
        sender.close();
        EXPECT_EQ(receiver.try_receive_some(batch, 10), 0u);
        EXPECT_TRUE(receiver.ended());
    }());
}

TEST(AsyncQueue, SendAllPutsEveryValueInOrderThroughASmallQueueAndStopsWhenTheReceiverGoes) {
    constexpr int count = 5'000;
    TestRuntime runtime(4);
    runtime.run([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto [sender, receiver] = make_queue<int>(executor, 7);
        // Batches of uneven sizes, most larger than the queue, sent from another task.
        auto producer = spawn_task(runtime.executor(), [](Sender<int> tx, int total) -> awaitable<void> {
            std::vector<int> batch;
            int next = 0;
            // Sizes run from 1 to 23 and start over, since 23 % 23 + 1 is 1. One round is 276
            // values, so 18 rounds make 4,968. The last 32 go out as batches of 1 to 7, which are
            // 28 values, and one of 8 that the check on next trims to 4.
            for (int size = 1; next < total; size = size % 23 + 1) {
                for (int i = 0; i < size && next < total; ++i) batch.push_back(next++);
                EXPECT_TRUE(co_await tx.send_all(batch));
                // send_all leaves the vector empty, which is why the next round can fill the same
                // one without clearing it.
                EXPECT_TRUE(batch.empty());
            }
        }(std::move(sender), count));

        std::vector<int> received;
        while (auto value = co_await receiver.receive()) received.push_back(*value);
        EXPECT_EQ(received, iota_values(count));
        EXPECT_TRUE(co_await within(producer.join(), 5s, "the producer"));
    }());

    runtime.run([]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto [sender, receiver_end] = make_queue<int>(executor, 2);
        std::optional<Receiver<int>> receiver(std::move(receiver_end));
        // Five values into room for two: the send waits until the receiver goes.
        auto result = std::make_shared<std::optional<bool>>();
        auto blocked = spawn_task(executor, [](Sender<int>& tx, auto sent) -> awaitable<void> {
            std::vector<int> values{1, 2, 3, 4, 5};
            *sent = co_await tx.send_all(values);
            // The vector is empty even though the send failed: unsent values are dropped, so a
            // caller cannot retry with what is left in it.
            EXPECT_TRUE(values.empty());
        }(sender, result));
        co_await sleep_for(30ms);
        EXPECT_FALSE(blocked.finished());
        // Taking the 1 makes room for one more value at most, so at least the 4 and the 5 are
        // still unsent when the receiver goes.
        EXPECT_EQ(receiver->try_receive(), 1);
        receiver.reset();
        EXPECT_TRUE(co_await within(blocked.join(), 5s, "the blocked send_all"));
        EXPECT_EQ(*result, std::optional<bool>(false));
        std::vector<int> more{6};
        EXPECT_FALSE(co_await sender.send_all(more));
        EXPECT_TRUE(more.empty());
    }());
}

// Applies the same random pushes and pops to the ring and to a deque, and compares front and size
// as it goes. The fixed seed repeats the same sequence on each run, so the step number in a
// failure message is enough to find it again.
TEST(AsyncQueueStorage, KeepsOrderAcrossWrapsAndGrowthAsADequeDoes) {
    detail::Fifo<std::string> fifo;
    std::deque<std::string> reference;
    std::mt19937 rng(3);
    for (int step = 0; step < 20'000; ++step) {
        // Mostly balanced, with runs that make the ring wrap and grow.
        const bool push = reference.empty() || rng() % 100 < (step % 4'000 < 2'000 ? 60u : 45u);
        if (push) {
            std::string value = "value number " + std::to_string(step);  // past the short-string size
            reference.push_back(value);
            fifo.push_back(std::move(value));
        } else {
            ASSERT_EQ(fifo.front(), reference.front()) << "step " << step;
            fifo.pop_front();
            reference.pop_front();
        }
        ASSERT_EQ(fifo.size(), reference.size());
    }
    // Empties both in step. Their sizes matched after each step above, so the ring has a front
    // whenever the deque has one.
    for (; !reference.empty(); reference.pop_front(), fifo.pop_front()) ASSERT_EQ(fifo.front(), reference.front());
    EXPECT_TRUE(fifo.empty());
}

// A consumer that checks a stop signal, a queue and a timer in that order
// and races their readiness waits when none is ready, as the stream's
// consumer tasks do, while a producer on other threads sends in bursts.
TEST(AsyncQueue, PriorityLoopOverStopQueueAndTimerLosesNothing) {
    constexpr int count = 20'000;
    TestRuntime runtime(4);
    runtime.run([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto [sender, receiver] = make_queue<int>(executor, 100);
        auto [stop_sender, stop] = make_watch(executor, false);
        std::atomic<int> sent{0};
        auto producer =
            spawn_task(runtime.executor(), [](Sender<int> tx, std::atomic<int>& counter) -> awaitable<void> {
                // count is a constexpr local, so this lambda can read it without a capture.
                for (int i = 0; i < count; ++i) {
                    if (!co_await tx.send(i)) co_return;
                    counter.fetch_add(1);
                    // Pauses after i = 999, 1,999 and so on, 20 times in all, so that the consumer
                    // runs dry and the 2 ms timer gets its turn.
                    if (i % 1000 == 999) co_await sleep_for(1ms);
                }
            }(std::move(sender), sent));

        IntervalTimer timer(executor, 2ms);
        std::vector<int> received;
        int ticks = 0;
        bool ended = false;
        // Each branch that finds work starts the loop over. The stop signal is therefore looked at
        // before every value, and the timer only when the queue has nothing to give.
        while (!ended) {
            if (stop.has_changed()) {
                ADD_FAILURE() << "the stop signal never changes in this test";
                break;
            }
            if (auto value = receiver.try_receive()) {
                received.push_back(*value);
                continue;
            }
            // A value may arrive after try_receive came back empty. ended is then still false and
            // the wait at the bottom returns at once, so the value is taken on a later pass.
            if (receiver.ended()) {
                ended = true;
                continue;
            }
            if (timer.ready()) {
                co_await timer.tick();
                ++ticks;
                continue;
            }
            // The || operator resumes once one wait succeeds and cancels the others. wait_ready is
            // raced instead of receive because neither a cancelled nor a finished wait takes a
            // value; taking is left to try_receive at the top of the loop.
            co_await (stop.changed() || receiver.wait_ready() || timer.wait_ready());
        }
        EXPECT_EQ(received, iota_values(count));
        EXPECT_GE(ticks, 1);
        EXPECT_TRUE(co_await within(producer.join(), 5s, "the producer"));
    }());
}

}  // namespace
}  // namespace tessival::async
