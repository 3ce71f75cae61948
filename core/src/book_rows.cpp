/*
 * Holds book rows by position in two places: a vector for low positions and an ordered map for
 * negative or far ones. store asks cover first, which may grow the vector and pull in the map's
 * rows, so that a position lives in one place and erase and find need to look in just one. In the
 * vector a size of zero marks an empty slot.
 */
#include "tessival/core/book_rows.hpp"

#include "tessival/core/book.hpp"

#include <algorithm>
#include <stdexcept>

namespace tessival::core {

bool BookRows::cover(std::int32_t position) {
    if (position < 0) return false;
    const auto slot = static_cast<std::size_t>(position);
    if (slot < dense_.size()) return true;
    // With 99 rows held the limit is 200, unless kDenseFloor is higher: position 199 may grow the
    // vector while 200 goes to the map. One far position therefore can't force a huge, mostly
    // empty vector.
    const std::size_t limit = std::max(kDenseFloor, 2 * (count_ + 1));
    if (slot >= limit) return false;

    // Grow to cover the position and move in the map's rows the vector now covers.
    const auto first_covered = static_cast<std::int32_t>(dense_.size());
    dense_.resize(slot + 1);
    dense_keys_.resize(slot + 1);
    const auto first = sparse_.lower_bound(first_covered);
    // upper_bound takes in position itself, so a row already stored there arrives with its size
    // and store doesn't count it again.
    const auto last = sparse_.upper_bound(position);
    for (auto it = first; it != last; ++it) {
        const auto moved_to = static_cast<std::size_t>(it->first);
        dense_[moved_to] = std::move(it->second.entry);
        dense_keys_[moved_to] = it->second.key;
    }
    sparse_.erase(first, last);
    return true;
}

void BookRows::store(std::int32_t position, const std::string& exchange, double price, std::int64_t size) {
    BookEntry* row = nullptr;
    const std::int64_t key = price_key(price);
    if (cover(position)) {
        row = &dense_[static_cast<std::size_t>(position)];
        dense_keys_[static_cast<std::size_t>(position)] = key;
        if (row->size == 0) ++count_;
    } else {
        const auto [it, inserted] = sparse_.try_emplace(position);
        if (inserted) ++count_;
        row = &it->second.entry;
        it->second.key = key;
    }
    row->exchange = exchange;
    row->price = price;
    row->size = size;
}

void BookRows::erase(std::int32_t position) {
    if (position >= 0 && static_cast<std::size_t>(position) < dense_.size()) {
        BookEntry& row = dense_[static_cast<std::size_t>(position)];
        if (row.size == 0) return;
        row.size = 0;
        --count_;
        return;
    }
    // The map's erase returns 0 or 1, so an absent position leaves the count alone.
    count_ -= sparse_.erase(position);
}

const BookEntry* BookRows::find(std::int32_t position) const {
    if (position >= 0 && static_cast<std::size_t>(position) < dense_.size()) {
        const BookEntry& row = dense_[static_cast<std::size_t>(position)];
        return row.size != 0 ? &row : nullptr;
    }
    const auto it = sparse_.find(position);
    return it != sparse_.end() ? &it->second.entry : nullptr;
}

const BookEntry& BookRows::at(std::int32_t position) const {
    const BookEntry* row = find(position);
    if (row == nullptr) throw std::out_of_range("no book row at position " + std::to_string(position));
    return *row;
}

// With equal counts it is enough to find every row of a in b; which container holds a row makes no
// difference.
bool operator==(const BookRows& a, const BookRows& b) {
    if (a.size() != b.size()) return false;
    bool same = true;
    a.for_each([&](std::int32_t position, const BookEntry& row, std::int64_t) {
        const BookEntry* other = b.find(position);
        same = same && other != nullptr && *other == row;
    });
    return same;
}

}  // namespace tessival::core
