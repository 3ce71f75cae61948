// The rows of one side of the book, keyed by the relay's row position.
//
// Positions are row indexes as the relay counts them (0, 1, 2, ...), so rows
// live in a flat vector indexed by position: storing, replacing or removing a
// row is one index, and visiting every row is one sequential pass instead of
// a walk over scattered hash nodes. A position the vector does not cover
// (negative, or far beyond the rows held) lives in an ordered map instead, so
// a stray huge position costs one map node, not a huge vector.
//
// Invariants:
// - a vector slot whose size is 0 holds no row (a stored row never has size 0);
// - every non-negative position in the map is >= dense_.size();
// - the vector grows only to cover a position below
//   max(kDenseFloor, 2 * (rows held + 1)) and never shrinks, so a visit walks
//   at most that many slots for the most rows the side ever held.
// Rows are visited in ascending position order, which makes every ladder
// built from them a function of the rows alone, whatever their history.
// Each row's price key (price_key(), the ladder's grouping key) is computed
// once when the row is stored and handed to the visitor with the row.
//
// The rows are also indexed by price: the price keys held, ascending, in one
// flat array beside their levels, each level's rows a chain linked by
// position (in the order they came to that key, not in position order).
// Storing a row at a new key costs a binary search for the old level and one
// for the new, and moving the array's tail by one when a key comes or goes;
// a row that keeps its key (a size change) costs nothing more. With it a
// reader walks the levels from either end and stops when it has seen
// enough, instead of visiting every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace tessival::core {

// One row of the book; never holds size 0.
struct BookEntry {
    std::string exchange;
    double price = 0.0;
    std::int64_t size = 0;

    friend bool operator==(const BookEntry&, const BookEntry&) = default;
};

// One price key's rows: the chain's first and last positions and its length.
struct PriceLevel {
    std::int32_t first = 0;
    std::int32_t last = 0;
    std::uint32_t count = 0;
};

class BookRows {
public:
    // Positions below this always fit the vector, whatever the row count.
    static constexpr std::size_t kDenseFloor = 1024;

    // Stores the row at `position`, replacing any row there. `size` is not 0.
    void store(std::int32_t position, const std::string& exchange, double price, std::int64_t size);

    // Removes the row at `position`, if there is one.
    void erase(std::int32_t position);

    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    [[nodiscard]] bool empty() const noexcept { return count_ == 0; }

    // The row at `position`, or nullptr.
    [[nodiscard]] const BookEntry* find(std::int32_t position) const;

    // The row at `position`; throws std::out_of_range when there is none.
    [[nodiscard]] const BookEntry& at(std::int32_t position) const;

    // Calls visit(position, entry, price key) for every row, in ascending
    // position.
    template <class Visit>
    void for_each(Visit&& visit) const {
        const auto non_negative = sparse_.lower_bound(0);
        for (auto it = sparse_.begin(); it != non_negative; ++it) visit(it->first, it->second.entry, it->second.key);
        const BookEntry* const slots = dense_.data();
        const std::int64_t* const keys = dense_keys_.data();
        const std::size_t slot_count = dense_.size();
        for (std::size_t position = 0; position < slot_count; ++position) {
            if (slots[position].size != 0) visit(static_cast<std::int32_t>(position), slots[position], keys[position]);
        }
        for (auto it = non_negative; it != sparse_.end(); ++it) visit(it->first, it->second.entry, it->second.key);
    }

    // Every price key held, ascending, and each one's level (same index).
    [[nodiscard]] std::span<const std::int64_t> level_keys() const noexcept { return level_keys_; }
    [[nodiscard]] std::span<const PriceLevel> levels() const noexcept { return levels_; }

    // Calls visit(position, entry) for every row of `level` (one of levels()),
    // in the chain's order.
    template <class Visit>
    void for_each_in(const PriceLevel& level, Visit&& visit) const {
        std::int32_t position = level.first;
        for (std::uint32_t i = 0; i < level.count; ++i) {
            if (position >= 0 && static_cast<std::size_t>(position) < dense_.size()) {
                const auto slot = static_cast<std::size_t>(position);
                visit(position, dense_[slot]);
                position = dense_links_[slot].next;
            } else {
                const KeyedEntry& row = sparse_.find(position)->second;
                visit(position, row.entry);
                position = row.links.next;
            }
        }
    }

    // Same rows at the same positions, however each side came to hold them.
    friend bool operator==(const BookRows& a, const BookRows& b);

private:
    // Whether the vector covers `position`, growing it when the rule allows.
    bool cover(std::int32_t position);

    // A row's neighbours in its level's chain (meaningless at the chain's ends).
    struct RowLinks {
        std::int32_t previous = 0;
        std::int32_t next = 0;
    };

    struct KeyedEntry {
        BookEntry entry;
        std::int64_t key = 0;
        RowLinks links;
    };

    RowLinks& links_at(std::int32_t position);
    // Appends the row at `position` to the level of `key`, or removes it.
    void link(std::int32_t position, RowLinks& links, std::int64_t key);
    void unlink(std::int32_t position, const RowLinks& links, std::int64_t key);

    std::vector<BookEntry> dense_;
    std::vector<std::int64_t> dense_keys_;  // the price key of each slot's row
    std::vector<RowLinks> dense_links_;     // each slot's row's place in its level
    std::map<std::int32_t, KeyedEntry> sparse_;
    std::vector<std::int64_t> level_keys_;  // ascending
    std::vector<PriceLevel> levels_;        // levels_[i] holds the rows of level_keys_[i]
    std::size_t count_ = 0;
};

}  // namespace tessival::core
