/*
 * Turns a host and port into TCP endpoints without blocking the coroutine that asks. A literal
 * address is answered on the spot; for anything else a detached thread runs the blocking lookup
 * and delivers into a shared state the coroutine waits on. The function that thread runs is one
 * process-wide setting, which a scoped object can replace for its lifetime.
 */
#include "tessival/net/name_lookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tessival/async/detail/async_wait.hpp"
#include "tessival/async/detail/waitable_state.hpp"

namespace tessival::net {

using core::Expected;
using core::unexpected;

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A getaddrinfo failure described as Asio's resolver describes it.
std::string describe_lookup_failure(int status) {
    switch (status) {
        case EAI_AGAIN:
            return boost::system::error_code(asio::error::host_not_found_try_again).message();
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
            return boost::system::error_code(asio::error::host_not_found).message();
        case EAI_SERVICE:
            return boost::system::error_code(asio::error::service_not_found).message();
        case EAI_SOCKTYPE:
            return boost::system::error_code(asio::error::socket_type_not_supported).message();
        case EAI_MEMORY:
            return boost::system::error_code(asio::error::no_memory).message();
        default:
            return boost::system::error_code(asio::error::no_recovery).message();
    }
}

Expected<Endpoints> getaddrinfo_lookup(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once per type, giving duplicate
    // endpoints.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) return unexpected(describe_lookup_failure(status));
    Endpoints endpoints;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // Entries of other families are skipped, so a successful lookup can still return an empty
        // list.
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        tcp::endpoint endpoint;
        // The raw socket address already holds family, port and address, so one copy fills the
        // endpoint, and nothing points into the list once it is freed.
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoints.push_back(endpoint);
    }
    ::freeaddrinfo(found);
    return endpoints;
}

std::mutex& lookup_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a bare reference, so callers hold lookup_mutex() for as long as they use it.
BlockingLookup& current_lookup() {
    static BlockingLookup lookup = getaddrinfo_lookup;
    return lookup;
}

BlockingLookup installed_lookup() {
    std::lock_guard lock(lookup_mutex());
    return current_lookup();
}

// The result one lookup thread delivers, and whoever waits for it.
class LookupState final : public async::detail::WaitableState {
public:
    void deliver(Expected<Endpoints> result) {
        async::detail::WaitList woken;
        {
            std::lock_guard lock(mutex());
            result_ = std::move(result);
            waiters_.move_all_to(woken);
        }
        // Completed only after the mutex is released, since a resumed waiter locks it again in
        // take().
        woken.complete_all();
    }

    template <class Token>
    auto wait(Token&& token) {
        return async::detail::async_wait(
            *this, waiters_, [this] { return result_.has_value(); }, std::forward<Token>(token));
    }

    // Call once, after wait() has completed without error: it dereferences the result unchecked
    // and moves it out.
    Expected<Endpoints> take() {
        std::lock_guard lock(mutex());
        return std::move(*result_);
    }

private:
    void move_waiters_of(const asio::execution_context& context, async::detail::WaitList& destination) override {
        waiters_.move_waiters_of(context, destination);
    }

    std::optional<Expected<Endpoints>> result_;
    async::detail::WaitList waiters_;
};

}  // namespace

asio::awaitable<Expected<Endpoints>> look_up(std::string host, std::string port) {
    // An address needs no name server.
    boost::system::error_code literal_error;
    const auto address = asio::ip::make_address(host, literal_error);
    if (!literal_error) {
        unsigned long number = 0;
        // Relies on the port being decimal digits no greater than 65535: "443" gives 4, 44, 443.
        for (const char c : port) number = number * 10 + static_cast<unsigned long>(c - '0');
        co_return Endpoints{tcp::endpoint(address, static_cast<unsigned short>(number))};
    }

    auto state = std::make_shared<LookupState>();
    {
        std::lock_guard lock(state->mutex());
        state->track_in(asio::query(co_await asio::this_coro::executor, asio::execution::context));
    }
    // getaddrinfo cannot be interrupted, so the thread is detached and shares ownership of the
    // state: if the waiting coroutine is cancelled, the late result still has somewhere to go. The
    // lookup is copied before the thread starts, so replacing it later leaves this one unaffected.
    std::thread([state, lookup = installed_lookup(), host = std::move(host), port = std::move(port)] {
        state->deliver(lookup(host, port));
    }).detach();
    auto [ec] = co_await state->wait(asio::as_tuple(asio::use_awaitable));
    async::detail::throw_if_error(ec);
    co_return state->take();
}

// Nested scopes must end in reverse order, because each restores what it found: ending the outer
// one first would let the inner one reinstall the outer's lookup.
ScopedBlockingLookup::ScopedBlockingLookup(BlockingLookup lookup) {
    std::lock_guard lock(lookup_mutex());
    previous_ = std::exchange(current_lookup(), std::move(lookup));
}

ScopedBlockingLookup::~ScopedBlockingLookup() {
    std::lock_guard lock(lookup_mutex());
    current_lookup() = std::move(previous_);
}

}  // namespace tessival::net
