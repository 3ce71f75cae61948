// A minimal blocking WebSocket client for the simulator's tests: connect
// (plain or TLS), send texts, read what the server sends frame by frame, with
// every step bounded by a timeout so a faulty server fails a test instead of
// hanging it. Beast stays in test_client.cpp, compiled once per operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessival::relay_sim::testing {

enum class ServerFrameKind : std::uint8_t { Text, Binary, Ping, Pong, Close, Ended };

// One thing the server did, in order. Ended: the connection finished
// without a close frame (dropped) or with a read error.
struct ServerFrame {
    ServerFrameKind kind = ServerFrameKind::Text;
    std::string payload;  // message, ping or pong payload, or close reason
    std::uint16_t close_code = 0;

    friend bool operator==(const ServerFrame&, const ServerFrame&) = default;
};

struct ConnectOptions {
    std::uint16_t port = 0;
    std::string target = "/api/ws/l2";
    std::optional<std::string> trusted_certificate_pem;  // set: wss, trusting this certificate only
    std::chrono::milliseconds timeout{5000};
};

class TestClient {
public:
    // Connected, or the HTTP status the upgrade got (0 for other failures).
    struct Refused {
        unsigned http_status = 0;
        std::string message;
    };
    static std::unique_ptr<TestClient> connect(const ConnectOptions& options, Refused* refused = nullptr);

    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    [[nodiscard]] bool send_text(std::string_view text);
    // A WebSocket ping frame; the server's pong comes through next().
    [[nodiscard]] bool send_ping(std::string_view payload);
    // The next thing the server sends (control frames included), or nothing
    // on timeout, which ends the connection. After Close or Ended nothing
    // more comes.
    [[nodiscard]] std::optional<ServerFrame> next();
    // Frames until Close or Ended (inclusive), or until the timeout passes.
    [[nodiscard]] std::vector<ServerFrame> read_to_end();
    // Leave with the closing handshake.
    void close();

    struct Impl;

private:
    explicit TestClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Plain ws:// to 127.0.0.1:port with the default timeout.
[[nodiscard]] ConnectOptions plain(std::uint16_t port, std::string target = "/api/ws/l2");

// The HTTP status an upgrade to `target` gets (101 when it succeeds).
[[nodiscard]] unsigned upgrade_status(std::uint16_t port, const std::string& target);

}  // namespace tessival::relay_sim::testing
