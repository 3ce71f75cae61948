/*
 * Keeps book rows by position and, beside them, a list of price levels in ascending key order,
 * each chaining its rows in the order they joined. A row lives either in the dense vectors,
 * indexed by position, or in the ordered map, which holds negative positions and those past the
 * vectors' end. Writes first settle which store holds the row, then update its chain. Chains refer
 * to rows by position rather than by pointer, so a row can change store without relinking.
 */
#include "tessival/core/book_rows.hpp"

#include "tessival/core/book.hpp"

#include <algorithm>
#include <stdexcept>

namespace tessival::core {

namespace {

// The index of the first of the ascending `keys` not below `key`: a binary
// search whose steps depend only on the count, so it costs no mispredicted
// branches.
std::size_t first_not_below(const std::vector<std::int64_t>& keys, std::int64_t key) noexcept {
    const std::int64_t* base = keys.data();
    std::size_t remaining = keys.size();
    // With keys 10, 20, 30 and key 25, the base moves past 10, then past 20, and the last step
    // finds 30 not below 25, giving index 2. Key 35 takes the extra last step and gives 3, the
    // size.
    while (remaining > 1) {
        const std::size_t half = remaining / 2;
        base += static_cast<std::size_t>(base[half - 1] < key) * half;  // arithmetic, not a branch
        remaining -= half;
    }
    // The count test comes first, so an empty vector is never dereferenced.
    const std::size_t last_step = remaining == 1 && *base < key ? 1 : 0;
    return static_cast<std::size_t>(base - keys.data()) + last_step;
}

}  // namespace

bool BookRows::cover(std::int32_t position) {
    if (position < 0) return false;
    const auto slot = static_cast<std::size_t>(position);
    if (slot < dense_.size()) return true;
    // The bound follows the number of stored rows, so one far-off position can't force a huge
    // allocation. With 99 rows the vectors may reach 200 slots, or the floor if that is larger.
    const std::size_t limit = std::max(kDenseFloor, 2 * (count_ + 1));
    if (slot >= limit) return false;

    // Grow to cover the position and move in the map's rows the vector now covers.
    const auto first_covered = static_cast<std::int32_t>(dense_.size());
    dense_.resize(slot + 1);
    dense_keys_.resize(slot + 1);
    dense_links_.resize(slot + 1);
    const auto first = sparse_.lower_bound(first_covered);
    const auto last = sparse_.upper_bound(position);
    for (auto it = first; it != last; ++it) {
        const auto moved_to = static_cast<std::size_t>(it->first);
        dense_[moved_to] = std::move(it->second.entry);
        dense_keys_[moved_to] = it->second.key;
        dense_links_[moved_to] = it->second.links;
    }
    // Leaving these behind would give a position two homes; lookups below the dense size never
    // consult the map.
    sparse_.erase(first, last);
    return true;
}

void BookRows::store(std::int32_t position, const std::string& exchange, double price, std::int64_t size) {
    BookEntry* row = nullptr;
    const std::int64_t key = price_key(price);
    if (cover(position)) {
        const auto slot = static_cast<std::size_t>(position);
        row = &dense_[slot];
        // Size 0 marks a dense slot as vacant. A row whose key is unchanged keeps its place in the
        // chain; a new key sends it to the tail of the other level.
        if (row->size == 0) {
            ++count_;
            link(position, dense_links_[slot], key);
        } else if (dense_keys_[slot] != key) {
            unlink(position, dense_links_[slot], dense_keys_[slot]);
            link(position, dense_links_[slot], key);
        }
        dense_keys_[slot] = key;
    } else {
        const auto [it, inserted] = sparse_.try_emplace(position);
        KeyedEntry& keyed = it->second;
        if (inserted) {
            ++count_;
            link(position, keyed.links, key);
        } else if (keyed.key != key) {
            unlink(position, keyed.links, keyed.key);
            link(position, keyed.links, key);
        }
        row = &keyed.entry;
        keyed.key = key;
    }
    row->exchange = exchange;
    row->price = price;
    row->size = size;
}

void BookRows::erase(std::int32_t position) {
    if (position >= 0 && static_cast<std::size_t>(position) < dense_.size()) {
        const auto slot = static_cast<std::size_t>(position);
        BookEntry& row = dense_[slot];
        if (row.size == 0) return;
        // Unlinking needs the key and links the row was filed under, so it comes before the row is
        // given up here and in the map below.
        unlink(position, dense_links_[slot], dense_keys_[slot]);
        row.size = 0;
        --count_;
        return;
    }
    const auto it = sparse_.find(position);
    if (it == sparse_.end()) return;
    unlink(position, it->second.links, it->second.key);
    sparse_.erase(it);
    --count_;
}

BookRows::RowLinks& BookRows::links_at(std::int32_t position) {
    if (position >= 0 && static_cast<std::size_t>(position) < dense_.size()) {
        return dense_links_[static_cast<std::size_t>(position)];
    }
    // The position must belong to a stored row, as the lookup result is used unchecked.
    return sparse_.find(position)->second.links;
}

void BookRows::link(std::int32_t position, RowLinks& links, std::int64_t key) {
    const std::size_t index = first_not_below(level_keys_, key);
    if (index == level_keys_.size() || level_keys_[index] != key) {
        level_keys_.insert(level_keys_.begin() + static_cast<std::ptrdiff_t>(index), key);
        // Both vectors change at the same index, which keeps each key paired with its level.
        levels_.insert(levels_.begin() + static_cast<std::ptrdiff_t>(index), PriceLevel{position, position, 1});
        return;
    }
    PriceLevel& level = levels_[index];
    links_at(level.last).next = position;
    // The new tail's next is left as it was: a chain ends at its level's last position, so next of
    // the last row and previous of the first carry no meaning.
    links.previous = level.last;
    level.last = position;
    ++level.count;
}

void BookRows::unlink(std::int32_t position, const RowLinks& links, std::int64_t key) {
    const std::size_t index = first_not_below(level_keys_, key);
    // The key must have a level, since the index is used without a check.
    PriceLevel& level = levels_[index];
    if (--level.count == 0) {
        level_keys_.erase(level_keys_.begin() + static_cast<std::ptrdiff_t>(index));
        levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(index));
        return;
    }
    if (level.first == position) {
        level.first = links.next;
    } else {
        links_at(links.previous).next = links.next;
    }
    if (level.last == position) {
        level.last = links.previous;
    } else {
        links_at(links.next).previous = links.previous;
    }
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

bool operator==(const BookRows& a, const BookRows& b) {
    // With equal counts, finding each row of one book in the other is enough. Order within a price
    // level is not compared.
    if (a.size() != b.size()) return false;
    bool same = true;
    a.for_each([&](std::int32_t position, const BookEntry& row, std::int64_t) {
        const BookEntry* other = b.find(position);
        same = same && other != nullptr && *other == row;
    });
    return same;
}

}  // namespace tessival::core
