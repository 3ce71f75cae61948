/*
 * Converts a kept segment to a compressed block of bytes and back. pack writes each list as a
 * count followed by one column per field, which puts like values side by side and helps
 * compression; zstd then compresses the result and adds a checksum. Decoding checks the claimed
 * size, unpacks, and tests bounds and ranges before it returns a segment. pack and unpack must
 * agree on the order and width of every field, because the bytes carry no field names.
 */
#include "tessival/core/segment_codec.hpp"

#include <zstd.h>

#include <cstring>
#include <string_view>
#include <type_traits>

namespace tessival::core {

namespace {

constexpr std::uint32_t kFrameMagic = 0x31475354;  // "TSG1"
constexpr int kCompressionLevel = 3;
// No segment comes near this once unpacked; a larger claim is damage.
constexpr unsigned long long kLargestContent = 1ULL << 30;

// Appends values as their raw bytes in memory, so width and byte order are those of the machine
// and of the exact type passed. Changing a field's type changes the stored format.
class Writer {
public:
    template <class T>
    requires std::is_trivially_copyable_v<T>
    void put(const T& value) {
        const auto* bytes = reinterpret_cast<const std::byte*>(&value);
        out_.insert(out_.end(), bytes, bytes + sizeof(T));
    }
    void put_text(const std::string& text) {
        // The length goes first as four bytes and there is no terminator, so a text may contain
        // zero bytes.
        put(static_cast<std::uint32_t>(text.size()));
        const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
        out_.insert(out_.end(), bytes, bytes + text.size());
    }
    // One field of every element, in order.
    template <class Range, class Field>
    void column(const Range& range, Field field) {
        for (const auto& element : range) put(field(element));
    }
    std::vector<std::byte>& bytes() { return out_; }

private:
    std::vector<std::byte> out_;
};

// Reads what Writer wrote; once anything is out of bounds every later read
// fails too, so one check at the end tells.
class Reader {
public:
    explicit Reader(std::span<const std::byte> in) : in_(in) {}

    template <class T>
    requires std::is_trivially_copyable_v<T> T get() {
        // A failed read returns this zeroed value and leaves the position alone, so callers can go
        // on without checking each field.
        T value{};
        if (!take(sizeof(T))) return value;
        // take has already moved the position past the value, so its bytes lie just behind it.
        // Copying them avoids reading from an unaligned address.
        std::memcpy(&value, in_.data() + at_ - sizeof(T), sizeof(T));
        return value;
    }
    std::string get_text() {
        const auto size = get<std::uint32_t>();
        if (!take(size)) return {};
        return std::string(reinterpret_cast<const char*>(in_.data() + at_ - size), size);
    }
    // A count of elements each at least `each` bytes long: never more than remain.
    std::size_t get_count(std::size_t each) {
        const auto count = get<std::uint32_t>();
        // Tested before the caller sizes a vector, so a damaged count cannot ask for a huge
        // allocation. With 100 bytes left and 25 for each element, 4 passes and 5 fails.
        if (each != 0 && count > (in_.size() - at_) / each) failed_ = true;
        return failed_ ? 0 : count;
    }
    template <class Range, class Field>
    void column(Range& range, Field field) {
        for (auto& element : range) {
            using Value = std::remove_reference_t<decltype(field(element))>;
            field(element) = get<Value>();
        }
    }
    [[nodiscard]] bool good() const { return !failed_; }
    [[nodiscard]] bool at_end() const { return at_ == in_.size(); }

private:
    bool take(std::size_t size) {
        // The position never passes the end, so the subtraction cannot wrap, whereas adding size
        // to the position could.
        if (failed_ || in_.size() - at_ < size) {
            failed_ = true;
            return false;
        }
        at_ += size;
        return true;
    }

    std::span<const std::byte> in_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Stores the steady clock's raw count. Such a clock has no fixed calendar start, so the values
// make sense only next to others from the same run of that clock.
std::int64_t ticks(std::chrono::steady_clock::time_point moment) { return moment.time_since_epoch().count(); }
std::chrono::steady_clock::time_point from_ticks(std::int64_t count) {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(count));
}

// A side read from bytes can hold a value that is none of the enumerators, so it is compared with
// each one allowed.
bool valid_side(DepthSide side) { return side == DepthSide::Bid || side == DepthSide::Ask; }
bool valid_operation(DepthOperation op) {
    return op == DepthOperation::Insert || op == DepthOperation::Update || op == DepthOperation::Delete;
}

std::vector<std::byte> pack(const KeptSegment& s) {
    Writer w;
    w.put(kFrameMagic);
    w.put(s.serial);
    w.put(s.opened);
    w.put(s.last);
    w.put(s.first_update);
    w.put(static_cast<std::uint32_t>(s.exchanges.size()));
    // Rows and depth records refer to an exchange by its index in this list, which spares them the
    // text.
    for (const auto& exchange : s.exchanges) w.put_text(exchange);

    w.put(static_cast<std::uint32_t>(s.checkpoint.size()));
    w.column(s.checkpoint, [](const PackedRow& r) { return r.price; });
    w.column(s.checkpoint, [](const PackedRow& r) { return r.size; });
    w.column(s.checkpoint, [](const PackedRow& r) { return r.position; });
    w.column(s.checkpoint, [](const PackedRow& r) { return r.exchange; });
    w.column(s.checkpoint, [](const PackedRow& r) { return r.side; });

    w.put(static_cast<std::uint32_t>(s.depth.size()));
    w.column(s.depth, [](const PackedDepth& r) { return r.price; });
    w.column(s.depth, [](const PackedDepth& r) { return r.size; });
    w.column(s.depth, [](const PackedDepth& r) { return r.position; });
    w.column(s.depth, [](const PackedDepth& r) { return r.exchange; });
    w.column(s.depth, [](const PackedDepth& r) { return r.offset_us; });
    w.column(s.depth, [](const PackedDepth& r) { return r.operation; });
    w.column(s.depth, [](const PackedDepth& r) { return r.side; });

    w.put(static_cast<std::uint32_t>(s.trades.size()));
    w.column(s.trades, [](const TimedTrade& t) { return t.at; });
    w.column(s.trades, [](const TimedTrade& t) { return t.trade.price; });
    w.column(s.trades, [](const TimedTrade& t) { return t.trade.size; });
    // Written as a 64-bit count through ticks, and so read back in a separate loop instead of
    // through column.
    w.column(s.trades, [](const TimedTrade& t) { return ticks(t.trade.arrived); });
    for (const auto& t : s.trades) w.put_text(t.trade.time);
    for (const auto& t : s.trades) w.put_text(t.trade.exchange);

    w.put(static_cast<std::uint32_t>(s.volumes.size()));
    w.column(s.volumes, [](const TimedVolume& v) { return v.at; });
    w.column(s.volumes, [](const TimedVolume& v) { return v.volume.total_volume; });
    w.column(s.volumes, [](const TimedVolume& v) { return v.volume.vwap; });
    w.column(s.volumes, [](const TimedVolume& v) { return ticks(v.volume.arrived); });

    w.put(static_cast<std::uint32_t>(s.views.size()));
    w.column(s.views, [](const ShownView& v) { return v.at; });
    w.column(s.views, [](const ShownView& v) { return v.update_count; });
    w.column(s.views, [](const ShownView& v) { return v.metrics.pressure; });
    // Whether a score exists goes in a column of its own. A missing score is written as 0.0 and
    // could not otherwise be told from a real zero.
    w.column(s.views, [](const ShownView& v) { return static_cast<std::uint8_t>(v.metrics.pressure_z.has_value()); });
    w.column(s.views, [](const ShownView& v) { return v.metrics.pressure_z.value_or(0.0); });
    w.column(s.views, [](const ShownView& v) { return v.metrics.cumulative_delta; });
    w.column(s.views, [](const ShownView& v) { return v.metrics.upticks; });
    w.column(s.views, [](const ShownView& v) { return v.metrics.downticks; });
    w.column(s.views, [](const ShownView& v) { return v.total_volume; });
    w.column(s.views, [](const ShownView& v) { return v.vwap; });
    // bytes() returns a reference, so without the move the whole buffer would be copied.
    return std::move(w.bytes());
}

Expected<KeptSegment> unpack(std::span<const std::byte> bytes) {
    const auto damaged = [](std::string_view what) { return unexpected("damaged segment: " + std::string(what)); };
    Reader r(bytes);
    // Input too short for the magic number reads as zero and is turned away here as well.
    if (r.get<std::uint32_t>() != kFrameMagic) return damaged("not a kept segment");
    KeptSegment s;
    s.serial = r.get<std::uint64_t>();
    s.opened = r.get<SessionTime>();
    s.last = r.get<SessionTime>();
    s.first_update = r.get<std::uint64_t>();
    // Each text takes at least its four-byte length, even when empty.
    s.exchanges.resize(r.get_count(sizeof(std::uint32_t)));
    for (auto& exchange : s.exchanges) exchange = r.get_text();

    // The fewest bytes of one row: price 8, size 8, position 4, exchange 4 and side 1 make 25.
    // This must be changed along with the fields, or good segments could be refused.
    s.checkpoint.resize(r.get_count(25));
    r.column(s.checkpoint, [](PackedRow& row) -> double& { return row.price; });
    r.column(s.checkpoint, [](PackedRow& row) -> std::int64_t& { return row.size; });
    r.column(s.checkpoint, [](PackedRow& row) -> std::int32_t& { return row.position; });
    r.column(s.checkpoint, [](PackedRow& row) -> std::uint32_t& { return row.exchange; });
    r.column(s.checkpoint, [](PackedRow& row) -> DepthSide& { return row.side; });

    // Price and size take 16 bytes, position, exchange and offset 12, operation and side 2, so 30.
    s.depth.resize(r.get_count(30));
    r.column(s.depth, [](PackedDepth& d) -> double& { return d.price; });
    r.column(s.depth, [](PackedDepth& d) -> std::int64_t& { return d.size; });
    r.column(s.depth, [](PackedDepth& d) -> std::int32_t& { return d.position; });
    r.column(s.depth, [](PackedDepth& d) -> std::uint32_t& { return d.exchange; });
    r.column(s.depth, [](PackedDepth& d) -> std::uint32_t& { return d.offset_us; });
    r.column(s.depth, [](PackedDepth& d) -> DepthOperation& { return d.operation; });
    r.column(s.depth, [](PackedDepth& d) -> DepthSide& { return d.side; });

    // Four 8-byte fields and the lengths of two texts make 40; the characters of the texts come on
    // top.
    s.trades.resize(r.get_count(40));
    r.column(s.trades, [](TimedTrade& t) -> SessionTime& { return t.at; });
    r.column(s.trades, [](TimedTrade& t) -> double& { return t.trade.price; });
    r.column(s.trades, [](TimedTrade& t) -> std::int64_t& { return t.trade.size; });
    for (auto& t : s.trades) t.trade.arrived = from_ticks(r.get<std::int64_t>());
    for (auto& t : s.trades) t.trade.time = r.get_text();
    for (auto& t : s.trades) t.trade.exchange = r.get_text();

    // Four fields of 8 bytes each: time, total volume, vwap and arrival.
    s.volumes.resize(r.get_count(32));
    r.column(s.volumes, [](TimedVolume& v) -> SessionTime& { return v.at; });
    r.column(s.volumes, [](TimedVolume& v) -> double& { return v.volume.total_volume; });
    r.column(s.volumes, [](TimedVolume& v) -> double& { return v.volume.vwap; });
    for (auto& v : s.volumes) v.volume.arrived = from_ticks(r.get<std::int64_t>());

    // Seven 8-byte fields, two 4-byte tick counts and the one-byte score flag make 56 + 8 + 1 =
    // 65.
    s.views.resize(r.get_count(65));
    r.column(s.views, [](ShownView& v) -> SessionTime& { return v.at; });
    r.column(s.views, [](ShownView& v) -> std::uint64_t& { return v.update_count; });
    r.column(s.views, [](ShownView& v) -> double& { return v.metrics.pressure; });
    // All flags are stored ahead of all scores, so they are held here until the scores are read.
    std::vector<std::uint8_t> has_z(s.views.size());
    for (auto& flag : has_z) flag = r.get<std::uint8_t>();
    for (std::size_t i = 0; i < s.views.size(); ++i) {
        // Read even when the flag says there is none, since the writer always stores a value and
        // skipping it would shift all that follows.
        const auto z = r.get<double>();
        if (has_z[i] != 0) s.views[i].metrics.pressure_z = z;
    }
    r.column(s.views, [](ShownView& v) -> double& { return v.metrics.cumulative_delta; });
    r.column(s.views, [](ShownView& v) -> std::uint32_t& { return v.metrics.upticks; });
    r.column(s.views, [](ShownView& v) -> std::uint32_t& { return v.metrics.downticks; });
    r.column(s.views, [](ShownView& v) -> double& { return v.total_volume; });
    r.column(s.views, [](ShownView& v) -> double& { return v.vwap; });

    // One check covers all reads above. After a failure, counts come back as zero and values as
    // zero, so the loops have ended without harm.
    if (!r.good()) return damaged("cut short");
    // Bytes left over mean that the counts do not describe the whole input, so it is refused too.
    if (!r.at_end()) return damaged("longer than its counts");
    for (const PackedRow& row : s.checkpoint) {
        // An index equal to the list's length is already out of range, so later lookups by this
        // index stay inside the list.
        if (row.exchange >= s.exchanges.size() || !valid_side(row.side))
            return damaged("a checkpoint row out of range");
    }
    for (const PackedDepth& d : s.depth) {
        if (d.exchange >= s.exchanges.size() || !valid_side(d.side) || !valid_operation(d.operation)) {
            return damaged("a depth record out of range");
        }
    }
    return s;
}

}  // namespace

std::vector<std::byte> encode_segment(const KeptSegment& segment) {
    const std::vector<std::byte> packed = pack(segment);
    // The bound is the largest size zstd can need for this input, so the frame is allocated once
    // and cut to its true length afterwards.
    std::vector<std::byte> frame(ZSTD_compressBound(packed.size()));
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kCompressionLevel);
    // The checksum of the content is stored in the frame and compared on decompression, so changed
    // bytes are noticed there.
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    const std::size_t size = ZSTD_compress2(context, frame.data(), frame.size(), packed.data(), packed.size());
    ZSTD_freeCCtx(context);
    // Compressing into a buffer of the bound's size cannot fail.
    frame.resize(ZSTD_isError(size) ? 0 : size);
    return frame;
}

Expected<KeptSegment> decode_segment(std::span<const std::byte> frame) {
    // The unpacked size comes from the frame's header, before anything is decompressed. It is only
    // a claim, so it must pass the limit of 1 GiB before memory is set aside.
    const unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN || content > kLargestContent) {
        return unexpected("damaged segment: not a whole compressed frame");
    }
    std::vector<std::byte> packed(static_cast<std::size_t>(content));
    // Writes at most the claimed size. A frame that holds more, is cut short or fails its checksum
    // gives an error code here.
    const std::size_t size = ZSTD_decompress(packed.data(), packed.size(), frame.data(), frame.size());
    if (ZSTD_isError(size)) return unexpected(std::string("damaged segment: ") + ZSTD_getErrorName(size));
    if (size != packed.size()) return unexpected("damaged segment: shorter than its frame says");
    // Decompressing well proves only that the bytes are whole; unpack still has to check the
    // counts and values in them.
    return unpack(packed);
}

}  // namespace tessival::core
