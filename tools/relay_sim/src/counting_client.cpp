/*
 * Connects to a loopback WebSocket server, subscribes to one symbol and counts what arrives until
 * a flood_done message, a close or a read error. count_flood picks one of two readers: count_raw
 * parses frames out of its own byte buffer, while count_with_beast lets Beast deliver whole
 * messages. Both open the socket through connect and spot the end with flood_done_count. A failure
 * up to the subscribe request is returned as an error, but a later one only ends the count, and
 * the report then carries no reported depth count.
 */
#include "tessival/relay_sim/counting_client.hpp"

#include <chrono>
#include <cstring>
#include <span>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/net/ws_connection.hpp"
#include "tessival/net/ws_frames.hpp"

namespace tessival::relay_sim {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Starting size of count_raw's buffer; it grows when a single frame needs more.
constexpr std::size_t kReadSize = 4 * 1024 * 1024;
constexpr std::string_view kFloodDonePrefix = R"({"type":"flood_done")";
constexpr std::uint32_t kMaskKey = 0x37fa213d;

// The byte-exact prefix test spares ordinary depth messages a JSON parse, so "type" must come
// first and without spaces. Parsing does not throw: bad JSON yields a non-object and so nullopt. A
// depth_frames of 500 gives 500, while -1 or 500.0 is not an unsigned number and gives nullopt.
std::optional<std::uint64_t> flood_done_count(std::string_view text) {
    if (!text.starts_with(kFloodDonePrefix)) return std::nullopt;
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("depth_frames") || !message["depth_frames"].is_number_unsigned()) {
        return std::nullopt;
    }
    return message["depth_frames"].get<std::uint64_t>();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The host must be a numeric address such as 127.0.0.1. No name is resolved, so "localhost" is
// refused here before a socket is opened.
core::Expected<tcp::socket> connect(asio::io_context& io, const CountOptions& options) {
    boost::system::error_code error;
    const auto address = asio::ip::make_address(options.host, error);
    if (error || !address.is_loopback()) return core::unexpected("not a loopback address: " + options.host);
    tcp::socket socket(io);
    if (socket.connect(tcp::endpoint(address, options.port), error); error) {
        return core::unexpected("cannot connect: " + error.message());
    }
    return socket;
}

// Counts frames as the viewer's frame parser reads them, straight from the socket.
core::Expected<CountReport> count_raw(const CountOptions& options) {
    // The context is never run, because every call on the socket blocks.
    asio::io_context io;
    auto connected = connect(io, options);
    if (!connected) return core::unexpected(connected.error());
    tcp::socket socket = std::move(connected.value());
    boost::system::error_code error;

    // The upgrade, written and read with Beast's HTTP; bytes after the response stay in `buffer`.
    http::request<http::empty_body> request{http::verb::get, options.target, 11};
    request.set(http::field::host, options.host + ":" + std::to_string(options.port));
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    if (http::write(socket, request, error); error) return core::unexpected("upgrade failed: " + error.message());
    beast::flat_buffer buffer;
    http::response<http::empty_body> response;
    if (http::read(socket, buffer, response, error); error)
        return core::unexpected("upgrade failed: " + error.message());
    if (response.result() != http::status::switching_protocols) {
        return core::unexpected("upgrade refused: HTTP " + std::to_string(response.result_int()));
    }

    // The subscribe request, as a masked client frame.
    const std::string subscribe =
        net::encode_client_frame(net::WsOpcode::Text, protocol::subscribe_message(options.symbol), kMaskKey);
    if (asio::write(socket, asio::buffer(subscribe), error); error)
        return core::unexpected("subscribe failed: " + error.message());

    // Count frames until flood_done; a frame may span reads. A frame the
    // parser refuses ends the count: nothing after it can be read.
    std::vector<char> storage(kReadSize);
    // The server may have sent frames right behind its upgrade response. Those bytes have already
    // left the socket, so they must be parsed before anything new is read.
    const auto leftover = buffer.data();
    std::size_t end = asio::buffer_copy(asio::buffer(storage), leftover);
    // storage[begin, end) holds the bytes received but not yet parsed.
    std::size_t begin = 0;
    net::WsFrameParser parser(net::kMaxFeedMessageBytes);
    CountReport report;
    std::optional<Clock::time_point> first_frame;
    bool finished = false;
    while (!finished) {
        const net::WsStep step = parser.next(std::span<const char>(storage.data() + begin, end - begin));
        if (step.event == net::WsEvent::Failed) break;
        if (step.event == net::WsEvent::NeedMore) {
            // Keep the unread tail, with room for the whole frame, then read more.
            std::memmove(storage.data(), storage.data() + begin, end - begin);
            // end must shrink before begin is cleared, or the tail's length is lost. With begin
            // 4000000 and end 4194304, the 194304 tail bytes move to the front and 4000000 bytes
            // become free.
            end -= begin;
            begin = 0;
            // Without this, a frame larger than the storage would leave read_some an empty buffer,
            // and the loop would spin without progress.
            if (storage.size() < step.needed) storage.resize(step.needed);
            const std::size_t read = socket.read_some(asio::buffer(storage.data() + end, storage.size() - end), error);
            if (error) break;
            end += read;
            continue;
        }
        // The clock starts at the first parsed frame, so connecting, upgrading and subscribing are
        // not timed.
        if (!first_frame) first_frame = Clock::now();
        report.bytes += step.consumed;
        if (step.event == net::WsEvent::Message && step.text) {
            ++report.text_frames;
            // The test is whether a count was found, not its value, so a reported count of 0 ends
            // the loop too.
            if ((report.reported_depth_frames = flood_done_count(step.payload))) finished = true;
        } else {
            ++report.other_frames;
            if (step.event == net::WsEvent::Close) finished = true;
        }
        begin += step.consumed;
    }
    report.seconds = first_frame ? seconds_since(*first_frame) : 0.0;

    // Leave with a close frame; the server's answer is not awaited.
    const std::string close = net::encode_client_frame(net::WsOpcode::Close, std::string_view("\x03\xe8", 2), kMaskKey);
    // Errors from here on are ignored, since the report is already complete.
    asio::write(socket, asio::buffer(close), error);
    socket.shutdown(tcp::socket::shutdown_both, error);
    return report;
}

// Counts messages read one by one with Beast.
core::Expected<CountReport> count_with_beast(const CountOptions& options) {
    asio::io_context io;
    auto connected = connect(io, options);
    if (!connected) return core::unexpected(connected.error());
    websocket::stream<tcp::socket> ws(std::move(connected.value()));
    boost::system::error_code error;
    // Beast answers pings inside read and hands control frames only to this callback, so they are
    // not counted. other_frames therefore means binary messages here, whereas count_raw also
    // includes control frames.
    ws.control_callback([](websocket::frame_type, beast::string_view) {});
    if (ws.handshake(options.host, options.target, error); error)
        return core::unexpected("upgrade failed: " + error.message());
    if (ws.write(asio::buffer(protocol::subscribe_message(options.symbol)), error); error) {
        return core::unexpected("subscribe failed: " + error.message());
    }

    CountReport report;
    std::optional<Clock::time_point> first_frame;
    beast::flat_buffer buffer;
    while (true) {
        // read appends to the buffer. Without the clear, the text would begin with older messages
        // and the flood_done prefix would not match.
        buffer.clear();
        const std::size_t read = ws.read(buffer, error);
        if (error) break;
        if (!first_frame) first_frame = Clock::now();
        // These are payload bytes only, while count_raw's total also covers the frame headers.
        report.bytes += read;
        if (!ws.got_text()) {
            ++report.other_frames;
            continue;
        }
        ++report.text_frames;
        const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.data().size());
        if ((report.reported_depth_frames = flood_done_count(text))) break;
    }
    report.seconds = first_frame ? seconds_since(*first_frame) : 0.0;
    // Unlike count_raw, this waits for the server's closing frame, so the seconds are taken before
    // it.
    ws.close(websocket::close_code::normal, error);
    return report;
}

}  // namespace

core::Expected<CountReport> count_flood(const CountOptions& options) {
    return options.method == CountMethod::RawFrames ? count_raw(options) : count_with_beast(options);
}

}  // namespace tessival::relay_sim
