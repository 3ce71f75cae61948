// The spill thread of the kept session: compresses the segments handed to
// it and appends them to the session's store, oldest first, within a cap on
// the store's live bytes.
//
// Past the cap, or when an append fails (a full disk), the oldest frame
// still live is given up (its room released) and the append tried again;
// with nothing left to give up, the segment itself is given up. So what is
// given up is always the oldest part of the session. What happened to each
// segment comes back as an outcome, taken by the owner when it next adds a
// record; the owner never waits for this thread.
// Costs: one thread; a segment's compression (about a millisecond) and one
// append per segment; the queue holds the segments waiting (shared with the
// owner, which keeps them readable until their outcome is taken).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessival/core/kept_segment.hpp"
#include "tessival/core/spill_store.hpp"

namespace tessival::core {

struct SpillOutcome {
    std::uint64_t serial = 0;
    bool written = false;  // else given up, with every segment before it
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    SpillCause cause = SpillCause::DiskCap;
    std::string error;
};

class SegmentSpiller {
public:
    SegmentSpiller(std::shared_ptr<SpillStore> store, std::uint64_t disk_cap);
    ~SegmentSpiller();
    SegmentSpiller(const SegmentSpiller&) = delete;
    SegmentSpiller& operator=(const SegmentSpiller&) = delete;

    void push(std::shared_ptr<const KeptSegment> segment);
    // Drops the waiting segments up to `serial` (the owner gave them up).
    void abandon_through(std::uint64_t serial);
    [[nodiscard]] bool has_outcomes() const noexcept { return has_outcomes_.load(std::memory_order_acquire); }
    std::vector<SpillOutcome> take_outcomes();
    // Waits until every segment pushed so far has its outcome.
    void wait_idle();

    [[nodiscard]] const SpillStore& store() const { return *store_; }

private:
    struct LiveFrame {
        std::uint64_t serial;
        std::uint64_t offset;
        std::uint64_t size;
    };

    void run();
    void spill(const KeptSegment& segment);
    void give_up_oldest(SpillCause cause, const std::string& error);
    void tell(SpillOutcome outcome);

    const std::shared_ptr<SpillStore> store_;
    const std::uint64_t disk_cap_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<const KeptSegment>> waiting_;
    bool busy_ = false;
    bool stopping_ = false;
    std::vector<SpillOutcome> outcomes_;
    std::atomic<bool> has_outcomes_{false};

    // The spill thread's own: the frames written and not given up, oldest first.
    std::deque<LiveFrame> live_;
    std::uint64_t live_bytes_ = 0;

    std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace tessival::core
