// The simulator's WebSocket server, for the executable and for tests alike:
// it listens on a loopback address, turns away what a real relay would
// (unknown path 404, missing API key 401) or what it is told to (any status),
// upgrades the rest, and hands each connection to the handler of its path.
//
// A server runs on a thread of its own with one io_context; start() returns
// once it listens, so a test can connect at once (port 0 picks a free port).
// Every connection is recorded in the transcript. Stopping (or destroying
// the server) ends every connection without a close frame.
//
//   ServerOptions options;
//   options.routes["/api/ws/l2"] = [](Session& s) -> boost::asio::awaitable<void> {
//       auto subscribe = co_await s.next_text(std::chrono::seconds(5));
//       co_await s.send_text(R"({"type":"Ping"})");
//       co_await s.wait_closed();
//   };
//   auto server = Server::start(std::move(options));   // Expected<std::unique_ptr<Server>>
//   connect to (*server)->url("/api/ws/l2"); then inspect (*server)->transcript()
//
// Costs: one coroutine per connection plus its reader; nothing is buffered
// beyond the received texts a handler has not taken.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessival/core/expected.hpp"
#include "tessival/relay_sim/session.hpp"
#include "tessival/relay_sim/transcript.hpp"

namespace tessival::relay_sim {

// A PEM certificate chain (the server's certificate first) and its PEM key.
struct TlsConfig {
    std::string certificate_chain_pem;
    std::string private_key_pem;
};

// Reads the two PEM files named on the command line.
[[nodiscard]] core::Expected<TlsConfig> load_tls_files(const std::string& certificate_path,
                                                       const std::string& key_path);

struct ServerOptions {
    std::string host = "127.0.0.1";         // a loopback address; anything else is refused
    std::uint16_t port = 0;                 // 0: a free port chosen by the system
    std::optional<std::string> api_key;     // upgrades must carry api_key=<this> in their query
    std::optional<unsigned> refuse_status;  // answer every valid upgrade with this HTTP status
    std::optional<TlsConfig> tls;           // serve wss instead of ws
    SessionFaults faults;
    std::map<std::string, Handler, std::less<>> routes;  // path -> scenario
    std::function<void(std::string_view)> log;           // one line per event; none: silent
};

class Server {
public:
    // Listens and starts serving; an error says why it could not.
    [[nodiscard]] static core::Expected<std::unique_ptr<Server>> start(ServerOptions options);

    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    [[nodiscard]] const std::string& host() const noexcept;
    [[nodiscard]] std::uint16_t port() const noexcept;
    // "ws://host:port<target>", or "wss://..." with TLS.
    [[nodiscard]] std::string url(std::string_view target) const;
    [[nodiscard]] const Transcript& transcript() const noexcept;

    // Stops serving and ends every connection; waits for the thread. Idempotent.
    void stop();

private:
    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessival::relay_sim
