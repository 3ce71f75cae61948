/*
 * Encodes kept segments into byte frames, decodes them and compares the result field by field with
 * what went in. One hand-built segment serves both cases: the round trip, where it must come back
 * equal from a smaller frame, and the damage cases, where its frame is cut, altered or zeroed and
 * decoding must return an error instead of a segment.
 */
#include <gtest/gtest.h>

#include "tessival/core/segment_codec.hpp"

namespace tessival::core {
namespace {

KeptSegment sample_segment() {
    KeptSegment s;
    s.serial = 41;
    s.opened = 7'000'000'000;
    s.last = 16'500'000'000;
    s.first_update = 123'456;
    s.exchanges = {"NSDQ", "ARCA", "A-VERY-LONG-EXCHANGE-NAME"};
    s.checkpoint = {{99.5, 300, 0, 0, DepthSide::Bid}, {100.5, 200, 0, 2, DepthSide::Ask}};
    for (std::uint32_t i = 0; i < 500; ++i) {
        // The fields repeat with different periods, 40 prices against 25 positions, and i % 3
        // stays within the three exchange names above. Offsets step by 1,000 up to 499,000.
        s.depth.push_back({99.0 + 0.01 * (i % 40), static_cast<std::int64_t>(i * 7), static_cast<std::int32_t>(i % 25),
                           i % 3, i * 1000, static_cast<DepthOperation>(i % 3), static_cast<DepthSide>(i % 2)});
    }
    s.trades.push_back(
        {7'100'000'000,
         {"09:30:01.250", 99.75, 100, "ARCA", std::chrono::steady_clock::time_point(std::chrono::nanoseconds(5))}});
    // Empty texts and a default time point have to survive the round trip as well as filled ones.
    s.trades.push_back({8'000'000'000, {"", 99.5, 1, "", {}}});
    s.volumes.push_back({7'200'000'000, {12'345.0, 99.6, {}}});
    s.views.push_back({7'300'000'000, 123'500, {0.25, std::nullopt, -3.0, 4, 5}, 12'345.0, 99.6});
    s.views.push_back({7'400'000'000, 123'600, {-0.5, 1.75, 2.0, 6, 7}, 12'400.0, 99.7});
    return s;
}

void expect_same(const KeptSegment& a, const KeptSegment& b) {
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.opened, b.opened);
    EXPECT_EQ(a.last, b.last);
    EXPECT_EQ(a.first_update, b.first_update);
    EXPECT_EQ(a.exchanges, b.exchanges);
    // The size check must be fatal and come before the loop, which indexes b by a's length. ASSERT
    // leaves this helper only, so the calling test goes on.
    ASSERT_EQ(a.checkpoint.size(), b.checkpoint.size());
    for (std::size_t i = 0; i < a.checkpoint.size(); ++i) {
        // Exact equality, with no tolerance: the encoding has to be lossless for doubles.
        EXPECT_EQ(a.checkpoint[i].price, b.checkpoint[i].price);
        EXPECT_EQ(a.checkpoint[i].size, b.checkpoint[i].size);
        EXPECT_EQ(a.checkpoint[i].position, b.checkpoint[i].position);
        EXPECT_EQ(a.checkpoint[i].exchange, b.checkpoint[i].exchange);
        EXPECT_EQ(a.checkpoint[i].side, b.checkpoint[i].side);
    }
    ASSERT_EQ(a.depth.size(), b.depth.size());
    for (std::size_t i = 0; i < a.depth.size(); ++i) {
        const PackedDepth &x = a.depth[i], &y = b.depth[i];
        EXPECT_TRUE(x.price == y.price && x.size == y.size && x.position == y.position && x.exchange == y.exchange &&
                    x.offset_us == y.offset_us && x.operation == y.operation && x.side == y.side)
            << "depth record " << i;
    }
    ASSERT_EQ(a.trades.size(), b.trades.size());
    for (std::size_t i = 0; i < a.trades.size(); ++i) {
        EXPECT_EQ(a.trades[i].at, b.trades[i].at);
        EXPECT_EQ(a.trades[i].trade, b.trades[i].trade);
    }
    ASSERT_EQ(a.volumes.size(), b.volumes.size());
    for (std::size_t i = 0; i < a.volumes.size(); ++i) {
        EXPECT_EQ(a.volumes[i].at, b.volumes[i].at);
        EXPECT_EQ(a.volumes[i].volume, b.volumes[i].volume);
    }
    EXPECT_EQ(a.views, b.views);
}

TEST(SegmentCodec, ASegmentComesBackAsItWasAndSmaller) {
    const KeptSegment original = sample_segment();
    const std::vector<std::byte> frame = encode_segment(original);
    // The bound is half the size of the raw depth array alone, though the frame also carries the
    // checkpoint, trades, volumes and views.
    EXPECT_LT(frame.size(), original.depth.size() * sizeof(PackedDepth) / 2);
    const Expected<KeptSegment> decoded = decode_segment(frame);
    ASSERT_TRUE(decoded) << decoded.error();
    expect_same(*decoded, original);

    // An empty segment too.
    const Expected<KeptSegment> empty = decode_segment(encode_segment(KeptSegment{}));
    ASSERT_TRUE(empty) << empty.error();
    expect_same(*empty, KeptSegment{});
}

TEST(SegmentCodec, AnyDamageIsRefusedNeverDecoded) {
    const std::vector<std::byte> frame = encode_segment(sample_segment());
    struct Case {
        const char* what;
        std::vector<std::byte> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing", {}});
    // The cuts range from a few leading bytes to a frame that lacks just its last byte.
    for (const std::size_t keep :
         {std::size_t{3}, std::size_t{12}, frame.size() / 2, frame.size() - 4, frame.size() - 1}) {
        cases.push_back(
            {"cut short", std::vector<std::byte>(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(keep))});
    }
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{6}, frame.size() / 3, frame.size() / 2, frame.size() - 2}) {
        auto flipped = frame;
        // XOR with a non-zero mask changes the byte whatever it held, and each round starts from a
        // fresh copy, so exactly one byte differs.
        flipped[at] ^= std::byte{0x10};
        cases.push_back({"a flipped byte", std::move(flipped)});
    }
    // Same length as the real frame and all zeros, so the length alone cannot give it away.
    std::vector<std::byte> zeros(frame.size());
    cases.push_back({"a hole", std::move(zeros)});
    for (const Case& c : cases) {
        const Expected<KeptSegment> decoded = decode_segment(c.bytes);
        ASSERT_FALSE(decoded) << c.what;
        // The wording matters to callers: session_spill_test.cpp looks for the same words in the
        // history's own error.
        EXPECT_NE(decoded.error().find("damaged segment"), std::string::npos) << decoded.error();
    }
}

}  // namespace
}  // namespace tessival::core
