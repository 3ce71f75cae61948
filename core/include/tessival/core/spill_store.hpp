// Where the kept session puts the segments that left its memory: a place
// that takes frames one after another and gives any of them back by its
// offset. The kept session owns one for its whole life; the file that holds
// a stream's frames is the application's (this layer does no I/O).
//
// `append` and `release` are called from the spill thread only, `read` from
// the owner's thread, at the same time: a store must allow that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tessival/core/expected.hpp"

namespace tessival::core {

// Why the spill gave up a part of the session: its byte cap, a write that
// failed, or segments waiting for the spill thread past the memory cap.
enum class SpillCause : std::uint8_t { DiskCap, WriteFailed, Backlog };

class SpillStore {
public:
    virtual ~SpillStore() = default;

    // Writes a frame after the last one; its offset, or why it could not.
    // A failed append leaves the store as it was before it.
    virtual Expected<std::uint64_t> append(std::span<const std::byte> frame) = 0;
    // Fills `into` from `offset`; an error when fewer bytes are there.
    virtual Status read(std::uint64_t offset, std::span<std::byte> into) const = 0;
    // The frame at [offset, offset + size) is given up: its room may be freed.
    virtual void release(std::uint64_t offset, std::uint64_t size) = 0;
};

}  // namespace tessival::core
