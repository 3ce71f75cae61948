// Everything clients did to a server: one record per accepted TCP
// connection, in accept order, with the upgrade request's target, the HTTP
// status it got, every frame and control frame the client sent, and whether
// the stall fault silenced it.
//
// Written by the server's thread, read by tests from theirs: one mutex,
// held only to copy in or out, and a condition variable for tests that wait
// for something to happen. Records are never removed while the server lives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessival::relay_sim {

enum class ClientFrameKind : std::uint8_t { Text, Binary, Ping, Pong, Close };

struct ClientFrame {
    ClientFrameKind kind = ClientFrameKind::Text;
    std::string payload;           // the message, or the control frame's payload (a close frame's reason)
    std::uint16_t close_code = 0;  // a close frame's status code; 0 for other frames or none given

    friend bool operator==(const ClientFrame&, const ClientFrame&) = default;
};

struct ConnectionRecord {
    std::uint64_t id = 0;             // 1 for the server's first connection
    std::string target;               // path and query of the upgrade request; empty when none was read
    unsigned http_status = 0;         // 101 when upgraded, else the status sent; 0 when no request was read
    std::vector<ClientFrame> frames;  // in arrival order
    bool ended = false;               // the connection is over
    bool stalled = false;             // the stall fault began: nothing sent or read since
};

class Transcript {
public:
    // Copies of the records so far.
    [[nodiscard]] std::vector<ConnectionRecord> connections() const;
    [[nodiscard]] std::size_t connection_count() const;

    // Waits until `done` holds for the records, or until the timeout passes;
    // returns whether it held. `done` runs with the transcript locked.
    [[nodiscard]] bool wait_until(const std::function<bool(const std::vector<ConnectionRecord>&)>& done,
                                  std::chrono::milliseconds timeout) const;

    // Written by the server.
    std::uint64_t open_connection();
    void set_request(std::uint64_t id, std::string_view target, unsigned http_status);
    void add_frame(std::uint64_t id, ClientFrame frame);
    void mark_stalled(std::uint64_t id);
    void end_connection(std::uint64_t id);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ConnectionRecord> connections_;
};

}  // namespace tessival::relay_sim
