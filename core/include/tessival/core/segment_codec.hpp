// A closed segment of the kept session as one compressed frame, and back.
//
// The frame is one zstd frame with its content checksum. Inside, the
// segment's numbers, column by column (every price, then every size, ...),
// so that the compressor sees runs of like values: a segment of 4,096
// depth records (128 KiB in memory) takes a few tens of KiB. Decoding
// checks everything it reads: a frame that is cut short, has a flipped
// byte or holds a count or an index out of range is refused with a reason,
// never turned into a segment that was not kept.
// Cost: about a millisecond to encode or decode a full segment.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "tessival/core/expected.hpp"
#include "tessival/core/kept_segment.hpp"

namespace tessival::core {

[[nodiscard]] std::vector<std::byte> encode_segment(const KeptSegment& segment);
[[nodiscard]] Expected<KeptSegment> decode_segment(std::span<const std::byte> frame);

}  // namespace tessival::core
