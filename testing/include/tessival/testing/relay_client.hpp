// The relay client under test: run_relay_client on a runtime of its own,
// with the receiving ends of its four queues (depth, prints, volume, company).
//
// With `collect_depth`, depth records are taken off their queue as they come
// and kept (collected_depth()), so a snapshot larger than the queue never
// holds the client up; `depth` is then empty. The other queues stay open for
// the test to read or leave. Members end in reverse order: the client's task
// first, the runtime last.
//
// Depth records, prints and volume figures taken through drain() or
// collected are checked for their arrival stamp (set by the client, never
// later than the moment they were taken) and then carry it no more, so
// tests compare them with what the relay sent.

#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tessival/async/queue.hpp"
#include "tessival/async/task.hpp"
#include "tessival/net/ws_client.hpp"
#include "tessival/testing/async_test_support.hpp"

namespace tessival::testing {

struct RelayClientOptions {
    std::string symbol = "ABAT";
    net::FeedTiming timing = {};
    std::shared_ptr<net::LinkMonitor> monitor = nullptr;
    bool collect_depth = false;
};

struct RunningRelayClient {
    explicit RunningRelayClient(std::string url, RelayClientOptions options = {}) {
        auto [depth_tx, depth_rx] = async::make_queue<core::DepthUpdate>(runtime.executor(), kDepthCapacity);
        auto [trade_tx, trade_rx] = async::make_queue<core::TradeUpdate>(runtime.executor(), kTradeCapacity);
        auto [volume_tx, volume_rx] = async::make_queue<core::RtVolumeUpdate>(runtime.executor(), kVolumeCapacity);
        auto [info_tx, info_rx] =
            async::make_queue<std::optional<core::ContractInfo>>(runtime.executor(), kInfoCapacity);
        if (options.collect_depth) {
            collector = async::spawn_task(runtime.executor(), collect(std::move(depth_rx), collected));
        } else {
            depth.emplace(std::move(depth_rx));
        }
        trades.emplace(std::move(trade_rx));
        volume.emplace(std::move(volume_rx));
        info.emplace(std::move(info_rx));
        task = async::spawn_task(runtime.executor(),
                                 net::run_relay_client(std::move(url), std::move(options.symbol), std::move(depth_tx),
                                                       std::move(trade_tx), std::move(volume_tx), std::move(info_tx),
                                                       options.timing, std::move(options.monitor)));
    }

    // Takes values until `count` have come or `limit` passes.
    template <class T>
    std::vector<T> drain(std::optional<async::Receiver<T>>& queue, std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::vector<T> values;
        async::testing::eventually(
            [&] {
                while (auto value = queue->try_receive()) values.push_back(read_off_link(std::move(*value)));
                return values.size() >= count;
            },
            limit);
        return values;
    }

    [[nodiscard]] std::vector<core::DepthUpdate> collected_depth() const {
        std::lock_guard lock(collected->mutex);
        return collected->records;
    }
    [[nodiscard]] std::size_t collected_depth_count() const {
        std::lock_guard lock(collected->mutex);
        return collected->records.size();
    }
    [[nodiscard]] bool finished() const { return task->finished(); }
    void abort() { task->abort(); }

    struct Collected {
        mutable std::mutex mutex;
        std::vector<core::DepthUpdate> records;
    };

    static boost::asio::awaitable<void> collect(async::Receiver<core::DepthUpdate> queue,
                                                std::shared_ptr<Collected> into) {
        for (;;) {
            auto record = co_await queue.receive();
            if (!record) co_return;
            std::lock_guard lock(into->mutex);
            into->records.push_back(read_off_link(std::move(*record)));
        }
    }

    // A record as the relay sent it, once its arrival stamp is checked.
    template <class Record>
    static Record read_off_link(Record record) {
        if constexpr (requires { record.arrived; }) {
            EXPECT_NE(record.arrived, std::chrono::steady_clock::time_point{}) << "a record without its arrival";
            EXPECT_LE(record.arrived, std::chrono::steady_clock::now()) << "a record stamped after it was taken";
            record.arrived = {};
        }
        return record;
    }

    static constexpr std::size_t kDepthCapacity = 1000;
    static constexpr std::size_t kTradeCapacity = 1000;
    static constexpr std::size_t kVolumeCapacity = 200;
    static constexpr std::size_t kInfoCapacity = 4;

    // In the order they are made; they end in reverse.
    async::testing::TestRuntime runtime{2};
    std::shared_ptr<Collected> collected = std::make_shared<Collected>();
    std::optional<async::Receiver<core::DepthUpdate>> depth;
    std::optional<async::Receiver<core::TradeUpdate>> trades;
    std::optional<async::Receiver<core::RtVolumeUpdate>> volume;
    std::optional<async::Receiver<std::optional<core::ContractInfo>>> info;
    std::optional<async::TaskHandle> collector;
    std::optional<async::TaskHandle> task;
};

}  // namespace tessival::testing
