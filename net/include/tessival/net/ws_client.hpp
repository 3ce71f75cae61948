// The L2 relay subscription client: keeps one symbol subscribed for as long
// as it runs and hands the relay's records to four bounded queues.
//
// It is the feed client (feed_client.hpp) with the relay's messages: one task
// owns the connection and the four sending ends. Frames are handled strictly
// one after another; delivering a record waits for room in its queue, so a
// slow consumer holds the reader (and the relay) back instead of records
// piling up. Depth records that arrive together (many frames per socket read)
// are gathered and handed over in one hold of the depth queue's lock, at most
// 256 at a time, and always before the reader could wait for the socket or
// hands on any other record. A failed, lost or silent connection is followed
// by the retry pause (kFeedRetryPause, 5 s) and a new attempt, for ever. The
// task ends when it is aborted (the stream it feeds ends) or when a depth,
// trade or volume record finds its queue's consumer gone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "tessival/async/queue.hpp"
#include "tessival/core/book.hpp"
#include "tessival/net/feed_client.hpp"
#include "tessival/core/market_records.hpp"
#include "tessival/protocol/relay_protocol.hpp"

namespace tessival::net {

// The client's body, run as a task of its own (async::spawn_task: the
// liveness watch needs the task's strand). `url` already carries the API key;
// it is logged only with the key masked. `timing` is the feed client's: the
// defaults in the program, shorter in tests. `monitor`, when given, follows
// the link for the feed-health indicator.
boost::asio::awaitable<void> run_relay_client(std::string url, std::string symbol,
                                              async::Sender<core::DepthUpdate> depth_queue,
                                              async::Sender<core::TradeUpdate> trade_queue,
                                              async::Sender<core::RtVolumeUpdate> rt_volume_queue,
                                              async::Sender<std::optional<core::ContractInfo>> contract_info_queue,
                                              FeedTiming timing = {}, std::shared_ptr<LinkMonitor> monitor = nullptr);

// Puts a snapshot's inserts on the depth queue in order. False when the
// queue's consumer is gone; the rest of the snapshot is then dropped.
boost::asio::awaitable<bool> replay_snapshot(protocol::SnapshotInserts snapshot,
                                             async::Sender<core::DepthUpdate>& depth_queue);

}  // namespace tessival::net
