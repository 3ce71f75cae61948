// Figures for the runtime's bounded queue on the hot path: one producer
// coroutine hands records to one consumer coroutine, each a task of its own
// on an io_context run by two threads (items/s = records/s).
//   receive      the consumer awaits receive() for every record
//   drain        the consumer takes what is buffered with try_receive() and
//                awaits wait_ready() only when the queue is empty
//   asio_channel the same hand-over through Asio's own
//                experimental::concurrent_channel of the same capacity (the
//                consumer awaits async_receive for every record), for the
//                comparison in async/README.md
// Arguments: queue capacity; the record is an int or a depth-change-sized
// struct holding a short string.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tessival/async/queue.hpp"
#include "tessival/async/task.hpp"

namespace {

using namespace tessival::async;
using boost::asio::awaitable;

// Records handed over in one benchmark iteration. The producers' loops, the loss checks and the
// items/s figures all rest on this one count.
constexpr std::int64_t kRecords = 1'000'000;

// The four-character name fits the small-string buffer of the common standard libraries, so moving
// a record costs more than an int but no heap allocation.
struct DepthLikeRecord {
    std::string market_maker = "NSDQ";
    double price = 12.34;
    double size = 100.0;
    std::int32_t position = 3;
    std::uint8_t side = 0;
    std::uint8_t operation = 1;
};

template <class Record>
Record make_record(std::int64_t i) {
    // Indexes stay below kRecords, so the cast to int loses nothing.
    if constexpr (std::is_same_v<Record, int>) {
        return static_cast<int>(i);
    } else {
        Record record;
        // Positions cycle through 0 to 49: record 123 gets position 23.
        record.position = static_cast<std::int32_t>(i % 50);
        return record;
    }
}

// Two threads running one io_context for the whole benchmark.
class Runtime {
public:
    // The work guard exists before the threads start; without it run() could return at once for
    // lack of work and leave later tasks with no thread.
    Runtime() : work_(context_.get_executor()) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
    }
    // stop() makes run() return even if handlers are still pending, and the joins must come before
    // the members are destroyed, since both threads use context_.
    ~Runtime() {
        work_.reset();
        context_.stop();
        for (auto& thread : threads_) thread.join();
    }
    boost::asio::any_io_executor executor() { return context_.get_executor(); }

private:
    // Declared first, so it is built before the guard and threads that refer to it and destroyed
    // after them.
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

// The coroutine owns the sender, and there is no explicit close: the queue ends for the consumer
// when the sender is destroyed with this coroutine. A failed send stops the loop early.
template <class Record>
awaitable<void> produce(Sender<Record> sender) {
    for (std::int64_t i = 0; i < kRecords; ++i) {
        if (!co_await sender.send(make_record<Record>(i))) co_return;
    }
}

template <class Record>
awaitable<void> consume_by_receive(Receiver<Record> receiver, std::shared_ptr<std::promise<std::int64_t>> done) {
    std::int64_t count = 0;
    // The condition tests whether a record arrived, not its value, so the int 0 sent first does
    // not end the loop.
    while (auto record = co_await receiver.receive()) {
        benchmark::DoNotOptimize(*record);
        ++count;
    }
    // Runs only after the queue has ended, and releases the benchmark thread blocked on the
    // future.
    done->set_value(count);
}

template <class Record>
awaitable<void> consume_by_drain(Receiver<Record> receiver, std::shared_ptr<std::promise<std::int64_t>> done) {
    std::int64_t count = 0;
    // The inner loop empties the buffer without suspending; the wait follows only when nothing was
    // left. The loop relies on wait_ready() also returning once the queue has ended, so that
    // ended() is checked again.
    while (!receiver.ended()) {
        while (auto record = receiver.try_receive()) {
            benchmark::DoNotOptimize(*record);
            ++count;
        }
        co_await receiver.wait_ready();
    }
    done->set_value(count);
}

template <class Record, bool Drain>
void BM_Queue(benchmark::State& state) {
    Runtime runtime;
    const auto capacity = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // Each iteration needs a new queue, because the previous one ended when its sender went
        // away.
        auto [sender, receiver] = make_queue<Record>(runtime.executor(), capacity);
        // Shared with the consumer, so the promise outlives set_value() even if get() returns and
        // this iteration's scope closes first.
        auto done = std::make_shared<std::promise<std::int64_t>>();
        auto received = done->get_future();
        // Just one arm is evaluated, so the receiver is moved once.
        auto consumer = Drain ? spawn_task(runtime.executor(), consume_by_drain(std::move(receiver), done))
                              : spawn_task(runtime.executor(), consume_by_receive(std::move(receiver), done));
        auto producer = spawn_task(runtime.executor(), produce(std::move(sender)));
        // Blocks the benchmark thread until the consumer has counted everything; the hand-over
        // itself runs on the Runtime's two threads.
        if (received.get() != kRecords) state.SkipWithError("records lost");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

template <class Record>
using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Record)>;
// Delivers the error code as part of the result instead of throwing it, so the end of the channel
// is an ordinary loop exit.
constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

template <class Record>
awaitable<void> produce_to_channel(std::shared_ptr<Channel<Record>> channel) {
    for (std::int64_t i = 0; i < kRecords; ++i) {
        auto [ec] = co_await channel->async_send(boost::system::error_code{}, make_record<Record>(i), kAsTuple);
        if (ec) co_return;
    }
    // Both coroutines share the channel, so dropping this pointer would not end it. Records
    // already buffered can still be received after the close.
    channel->close();
}

template <class Record>
awaitable<void> consume_from_channel(std::shared_ptr<Channel<Record>> channel,
                                     std::shared_ptr<std::promise<std::int64_t>> done) {
    std::int64_t count = 0;
    for (;;) {
        auto [ec, record] = co_await channel->async_receive(kAsTuple);
        // The producer sends an empty error code with each record, so an error here means the
        // channel is closed and drained, and `record` holds nothing to count.
        if (ec) break;
        benchmark::DoNotOptimize(record);
        ++count;
    }
    done->set_value(count);
}

template <class Record>
void BM_AsioChannel(benchmark::State& state) {
    Runtime runtime;
    const auto capacity = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto channel = std::make_shared<Channel<Record>>(runtime.executor(), capacity);
        auto done = std::make_shared<std::promise<std::int64_t>>();
        auto received = done->get_future();
        // The record type is spelled out because it cannot be deduced through the Channel alias.
        auto consumer = spawn_task(runtime.executor(), consume_from_channel<Record>(channel, done));
        auto producer = spawn_task(runtime.executor(), produce_to_channel<Record>(channel));
        if (received.get() != kRecords) state.SkipWithError("records lost");
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// Real time is used because the benchmark thread mostly sleeps in get(), so its CPU time would say
// little. The argument is the capacity: 4 makes the producer meet a full queue far more readily
// than 1000.
BENCHMARK(BM_Queue<int, false>)->Name("receive/int")->Arg(4)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Queue<int, true>)->Name("drain/int")->Arg(4)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Queue<DepthLikeRecord, false>)
    ->Name("receive/depth_record")
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Queue<DepthLikeRecord, true>)
    ->Name("drain/depth_record")
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsioChannel<int>)
    ->Name("asio_channel/int")
    ->Arg(4)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsioChannel<DepthLikeRecord>)
    ->Name("asio_channel/depth_record")
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
