// Host-name lookup that a stop never waits for.
//
// Asio's resolver in this Boost runs getaddrinfo on a private thread and
// ignores per-operation cancellation, so a stop, and the runtime's shutdown,
// would wait for a name server that does not answer. Here each lookup runs
// getaddrinfo on a thread of its own, detached; the awaiting coroutine waits
// on a shared result that cancellation ends at once with operation_aborted.
// An abandoned lookup finishes on its thread and its result is dropped.
//
// Costs: one thread per lookup of a host name; an IP literal is answered
// without one. Lookups happen once per connection attempt.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <string>
#include <vector>

#include "tessival/core/expected.hpp"

namespace tessival::net {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;

// The blocking lookup a thread runs: getaddrinfo in the program. The error is
// the system's description.
using BlockingLookup = std::function<core::Expected<Endpoints>(const std::string& host, const std::string& port)>;

// The endpoints of `host`:`port`, in the order getaddrinfo gives them.
// Cancellable at any moment; cancellation throws operation_aborted.
boost::asio::awaitable<core::Expected<Endpoints>> look_up(std::string host, std::string port);

// Replaces the blocking lookup for the life of the object (tests: a name
// server that never answers); the previous one is put back on destruction.
class ScopedBlockingLookup {
public:
    explicit ScopedBlockingLookup(BlockingLookup lookup);
    ~ScopedBlockingLookup();
    ScopedBlockingLookup(const ScopedBlockingLookup&) = delete;
    ScopedBlockingLookup& operator=(const ScopedBlockingLookup&) = delete;

private:
    BlockingLookup previous_;
};

}  // namespace tessival::net
