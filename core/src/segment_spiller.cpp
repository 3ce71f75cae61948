/*
 * Runs a background thread that encodes segments and appends them to a store, keeping the live
 * frames within a byte cap. The owner and the thread meet in the waiting queue and the outcome
 * list, both guarded by mutex_, while live_ and live_bytes_ belong to the thread alone. A segment
 * passes from push() through run() and spill() to an outcome left by tell(), unless it is
 * abandoned or the spiller is destroyed while it still waits.
 */
#include "segment_spiller.hpp"

#include <algorithm>

#include <pthread.h>

#include "tessival/core/segment_codec.hpp"

namespace tessival::core {

SegmentSpiller::SegmentSpiller(std::shared_ptr<SpillStore> store, std::uint64_t disk_cap)
    : store_(std::move(store)), disk_cap_(disk_cap), thread_([this] {
          // Its own name, not the one of the thread that started it.
          pthread_setname_np(pthread_self(), "session-spill");
          run();
      }) {}

SegmentSpiller::~SegmentSpiller() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void SegmentSpiller::push(std::shared_ptr<const KeptSegment> segment) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(segment));
    }
    changed_.notify_all();
}

void SegmentSpiller::abandon_through(std::uint64_t serial) {
    std::lock_guard lock(mutex_);
    while (!waiting_.empty() && waiting_.front()->serial <= serial) waiting_.pop_front();
}

std::vector<SpillOutcome> SegmentSpiller::take_outcomes() {
    std::lock_guard lock(mutex_);
    // Cleared under the lock tell() sets it under, so an outcome added right after this swap
    // raises the flag again.
    has_outcomes_.store(false, std::memory_order_release);
    return std::exchange(outcomes_, {});
}

void SegmentSpiller::wait_idle() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last segment leaves it before it is written, and busy_
    // covers that gap.
    changed_.wait(lock, [&] { return waiting_.empty() && !busy_; });
}

void SegmentSpiller::tell(SpillOutcome outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
    has_outcomes_.store(true, std::memory_order_release);
}

void SegmentSpiller::run() {
    for (;;) {
        std::shared_ptr<const KeptSegment> next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
        }
        // Outside the lock, so that push() does not wait for the encoding or the disk.
        spill(*next);
        next.reset();
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}

// Needs a frame in live_. The serial was reported as written before; this second outcome takes
// that back.
void SegmentSpiller::give_up_oldest(SpillCause cause, const std::string& error) {
    const LiveFrame oldest = live_.front();
    live_.pop_front();
    live_bytes_ -= oldest.size;
    store_->release(oldest.offset, oldest.size);
    tell({.serial = oldest.serial, .written = false, .offset = 0, .size = 0, .cause = cause, .error = error});
}

void SegmentSpiller::spill(const KeptSegment& segment) {
    const std::vector<std::byte> frame = encode_segment(segment);
    const auto size = static_cast<std::uint64_t>(frame.size());
    // Room under the cap first, the oldest frames giving theirs.
    while (!live_.empty() && live_bytes_ + size > disk_cap_) give_up_oldest(SpillCause::DiskCap, {});
    // With a cap of 100 and live frames of 60 and 30, a frame of 50 pushes out the 60 and fits at
    // 80. A frame above the cap has emptied live_ by now and still has no room.
    if (size > disk_cap_) {
        tell({.serial = segment.serial,
              .written = false,
              .offset = 0,
              .size = 0,
              .cause = SpillCause::DiskCap,
              .error = {}});
        return;
    }
    for (;;) {
        const Expected<std::uint64_t> offset = store_->append(frame);
        if (offset) {
            live_.push_back({segment.serial, *offset, size});
            live_bytes_ += size;
            tell({.serial = segment.serial,
                  .written = true,
                  .offset = *offset,
                  .size = size,
                  .cause = SpillCause::DiskCap,
                  .error = {}});
            return;
        }
        if (live_.empty()) {
            tell({.serial = segment.serial,
                  .written = false,
                  .offset = 0,
                  .size = 0,
                  .cause = SpillCause::WriteFailed,
                  .error = offset.error()});
            return;
        }
        // Each failed append shortens live_ by one, so the retries end.
        give_up_oldest(SpillCause::WriteFailed, offset.error());
    }
}

}  // namespace tessival::core
