// Volume at price: the shares printed at each price since the stream
// began, split by where each print fell against the book as it stood when
// the print arrived: bought (at or above the best ask), sold (at or below
// the best bid) and between (inside the spread, or no quote on that side).
//
// The prints and the depth records reach the owner on two tasks, so a
// print is not classified against whatever book the depth side happens to
// hold when the print is seen. Instead the owner notes the top of book
// after each run of depth records with the run's arrival time
// (note_quote), and a print that arrived at time T is classified against
// the top noted last at or before T: the book after every record that
// arrived up to it, as the kept session rebuilds the moment T. That is only
// known once every depth record that arrived up to T has been noted, so a
// print waits until either a run that arrived after T has been noted
// (classify_through) or its owner knows no record of T is still to come
// (classify_first): the result never depends on which task ran first.
//
// Each classified print is kept (time, price key, size, side: 32 bytes) so
// that a past moment's volumes can be summed again (totals_at), until the
// kept session no longer reaches back to it (forget_before). The top of
// book is kept as a list of its changes, from the oldest still wanted by a
// waiting print; at most kQuoteHistory changes (a print older than all of
// them is classified against the oldest kept).
//
// Costs: a noted top is compared and, when it moved, appended; a print is
// a map update and an append. Filling the volumes of a ladder is a map
// range per level. No locking of its own: the owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "tessival/core/book.hpp"
#include "tessival/core/kept_segment.hpp"

namespace tessival::core {

// Changes of the top of book kept for prints still to come.
inline constexpr std::size_t kQuoteHistory = 4096;

enum class PrintSide : std::uint8_t { Bought, Sold, Between };

struct PrintVolume {
    std::int64_t bought = 0;
    std::int64_t sold = 0;
    std::int64_t between = 0;

    [[nodiscard]] std::int64_t total() const noexcept { return wrapping_add(wrapping_add(bought, sold), between); }
    void add(PrintSide side, std::int64_t size) noexcept;
    void remove(PrintSide side, std::int64_t size) noexcept;

    friend bool operator==(const PrintVolume&, const PrintVolume&) = default;
};

// Volumes by price key.
using VolumeTotals = std::map<std::int64_t, PrintVolume>;

// The volume beside one ladder price (a level's or a zone's).
struct PriceVolume {
    double price = 0.0;
    PrintVolume volume;

    friend bool operator==(const PriceVolume&, const PriceVolume&) = default;
};

struct ClassifiedPrint {
    SessionTime at = 0;
    std::int64_t key = 0;
    std::int64_t size = 0;
    PrintSide side = PrintSide::Between;

    friend bool operator==(const ClassifiedPrint&, const ClassifiedPrint&) = default;
};

class VolumeAtPrice {
public:
    // The top of book after the depth records that arrived at `at`.
    void note_quote(SessionTime at, std::optional<double> best_bid, std::optional<double> best_ask);
    // A print that arrived at `at`; it waits to be classified.
    void add_print(SessionTime at, double price, std::int64_t size);

    // Prints waiting to be classified.
    [[nodiscard]] std::size_t waiting() const noexcept { return waiting_.size(); }
    // Classifies the waiting prints that arrived before `noted`, the arrival
    // of the last run of depth records noted (more records of `noted` itself
    // may follow).
    void classify_through(SessionTime noted);
    // Classifies the first `count` waiting prints: every depth record that
    // arrived up to them has been noted.
    void classify_first(std::size_t count);

    // Lets go of the prints that arrived before `start`: their shares leave the totals.
    void forget_before(SessionTime start);

    [[nodiscard]] const VolumeTotals& totals() const noexcept { return totals_; }
    // The totals of the prints classified that arrived at or before `at`.
    [[nodiscard]] VolumeTotals totals_at(SessionTime at) const;
    [[nodiscard]] const std::deque<ClassifiedPrint>& classified() const noexcept { return classified_; }
    // Prints classified since the stream began, those forgotten included.
    [[nodiscard]] std::uint64_t classified_count() const noexcept { return classified_count_; }

private:
    struct Quote {
        SessionTime at = 0;
        std::optional<std::int64_t> bid;
        std::optional<std::int64_t> ask;
    };
    struct Waiting {
        SessionTime at = 0;
        std::int64_t key = 0;
        std::int64_t size = 0;
    };

    [[nodiscard]] PrintSide side_of(const Waiting& print) const;
    void classify(const Waiting& print);
    void forget_unwanted_quotes();

    std::deque<Quote> quotes_;
    std::deque<Waiting> waiting_;
    std::optional<SessionTime> latest_print_;
    bool quotes_capped_ = false;  // older changes were let go for the cap
    std::deque<ClassifiedPrint> classified_;
    std::uint64_t classified_count_ = 0;
    VolumeTotals totals_;
};

// The volumes beside the levels of one side's ladder (grouped in zones of
// `grouping` ticks, as zone_key() rounds that side), appended to `out` for
// the levels with any; `out` is not cleared.
void fill_volumes(const VolumeTotals& totals, std::span<const AggregatedLevel> levels, std::uint32_t grouping,
                  SortOrder order, std::vector<PriceVolume>& out);

}  // namespace tessival::core
