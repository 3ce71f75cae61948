// Evaluates one symbol's alert rules on the live stream: prints, the book
// after each applied batch, the LULD bands and the feed's health.
//
// Each rule is armed or not. A condition that holds fires an armed rule;
// a state rule (price, LULD, feed) is then disarmed until its condition has
// been seen false, an event rule (print, resting size, size pulled) fires on
// each new event. A one-shot rule fires once and is spent. Whatever fires, a
// rule tells at most once every kAlertInterval: firings inside the interval
// are counted and told together, with their count and the latest text, when
// it ends (at the first call after it).
//
// Price rules start disarmed: the first print below an at-or-above level (or
// above an at-or-below one) arms them, so a rule set on the far side of the
// last price fires on the first print that reaches it and one set on the near
// side waits for the price to come back.
//
// Book rules watch each depth record against the row it replaces: a row is
// one exchange's order at one price, and a level counts from the inside (1
// is the best price of its side). A row that reaches the rule's size (new,
// moved to another price or exchange, or grown past it) within the levels
// is resting size; a row there that shrinks by the size or goes is a shrink
// the size-pulled rule watches.
//
// Traded or pulled: prints and depth records reach the engine through two
// tasks, so a print may come before or after the shrink it traded. Both
// carry their arrival stamp (the `now` given with them), and only the stamps
// decide: the prints at the shrink's price and exchange that arrived less
// than kTradedWindow before or after it account for what traded, the rest
// was pulled. Each print's shares count once: a shrink claims the unclaimed
// shares of the prints kept from before it (oldest first), and a print seen
// after shrinks goes to those still waiting in their arrival order, each
// taking what it still lacks; what no shrink takes is kept for later ones.
// A shrink is told once the engine's clock is kTradedGrace past its window,
// room for a print read inside the window to come through its task; the
// grace moves when an outcome is told, never what it is.
//
// Costs: a print is a pass over the rules, its text written only when a rule
// fires; with a size-pulled rule also a pass over the shrinks waiting (at
// most a second and a grace of them) and a place among the kept prints (the
// last 2 × kTradedWindow of them). A depth record is one lookup of the row
// it replaces and two size comparisons; only a row at a rule's size costs a
// pass over its side's rows to find its level, and a shrink one pass over
// the kept prints. Housekeeping (bursts, shrinks to tell) is one comparison
// until something is due. No locking of its own: the depth and trades tasks
// call it under their owner's lock, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tessival/core/alert_rules.hpp"
#include "tessival/core/book.hpp"
#include "tessival/core/market_records.hpp"
#include "tessival/core/shared_limits.hpp"

namespace tessival::core {

inline constexpr std::chrono::seconds kAlertInterval{10};
// Without the trader's own large size, a print is large as Time & Sales
// marks it: at least kLargePrintFactor times the median size of the newest
// kMedianPrints prints (itself among them), once kMinPrintsForMedian are in
// (both in shared_limits.hpp, which the page shares).
inline constexpr std::size_t kMedianPrints = kPrintsListed;
// Prints that arrived less than this before or after a shrink trade it.
inline constexpr std::chrono::seconds kTradedWindow{1};
// How long after a shrink's window has passed it is told.
inline constexpr std::chrono::milliseconds kTradedGrace{200};

struct AlertFiring {
    std::string rule_id;
    AlertKind kind = AlertKind::Price;
    std::string symbol;
    std::string text;         // "ABAT 4.21 ≥ 4.20"
    std::uint32_t count = 1;  // firings told together

    friend bool operator==(const AlertFiring&, const AlertFiring&) = default;
};

// The feed's health as the feed rules read it.
struct FeedSignal {
    bool reconnecting = false;
    std::chrono::steady_clock::duration silent{};  // since the last message
};

class AlertEngine {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The enabled rules of `symbol` among `rules`.
    AlertEngine(std::string symbol, const std::vector<AlertRule>& rules);

    // A print; `now` is its arrival stamp. Prints come in arrival order.
    [[nodiscard]] std::vector<AlertFiring> on_print(const TradeUpdate& print, TimePoint now);
    // One depth record, before `book` applies it; `now` is its arrival
    // stamp. Records come in arrival order.
    [[nodiscard]] std::vector<AlertFiring> on_depth(const DepthUpdate& record, const L2Book& book, TimePoint now);
    [[nodiscard]] std::vector<AlertFiring> on_feed(const FeedSignal& feed, TimePoint now);
    // Ends due bursts and tells the shrinks whose window and grace have passed.
    [[nodiscard]] std::vector<AlertFiring> tick(TimePoint now);

    // Takes over what `previous` knew of the same symbol: each rule that is
    // unchanged keeps its arming, its interval and its watched orders, and
    // the prints' sizes and the band carry over, so editing one rule never
    // makes another fire again early.
    void carry_over(const AlertEngine& previous);

    void set_luld_band(std::optional<double> limit_up, std::optional<double> limit_down);
    // The trader's own large size; without one, print rules without a size
    // use the median rule above.
    void set_large_print_size(std::optional<std::int64_t> size);

    [[nodiscard]] bool watches_book() const noexcept { return book_levels_ > 0; }
    // The rules it evaluates, in the order given.
    [[nodiscard]] std::vector<AlertRule> rules() const;
    // Ids of the one-shot rules that have fired, to be kept disabled.
    [[nodiscard]] const std::vector<std::string>& spent() const noexcept { return spent_; }

private:
    // What a firing is about: its text is written from these when it is
    // told, so a firing held inside the interval costs no text.
    struct Facts {
        double price = 0.0;      // of the print or the order
        double reference = 0.0;  // the price rule's level, or the LULD band
        double percent = 0.0;    // from the print to the band
        std::int64_t size = 0;   // of the print, the order, or what vanished of it
        std::int64_t traded = 0;
        std::int64_t seconds = 0;
        DepthSide side = DepthSide::Bid;
        bool first_case = true;  // at or above / limit up / traded / silent
        std::string exchange;
    };

    struct RuleState {
        AlertRule rule;
        bool armed = true;
        bool spent = false;
        std::optional<TimePoint> last_told;
        std::uint32_t held = 0;  // firings inside the interval, not yet told
        Facts held_facts;        // the latest of them
    };

    // A shrink waiting to be told.
    struct Vanished {
        std::vector<std::size_t> rules;  // the size-pulled rules it concerns
        Facts order;                     // side, price, exchange, the size that went, what traded of it
        std::int64_t price_key = 0;
        TimePoint arrived;
    };

    // A print's shares that no shrink has claimed yet.
    struct KeptPrint {
        TimePoint arrived;
        std::int64_t price_key = 0;
        std::string exchange;
        std::int64_t unclaimed = 0;
    };

    [[nodiscard]] std::string text_of(const RuleState& state, const Facts& facts) const;
    void fire(std::size_t rule, Facts facts, TimePoint now, std::vector<AlertFiring>& out);
    // A state rule's condition now: fires when armed (its facts gathered
    // then), arms when false.
    template <class GatherFacts>
    void observe(std::size_t rule, bool holds, GatherFacts&& facts, TimePoint now, std::vector<AlertFiring>& out);
    void close_traded_windows(TimePoint now, std::vector<AlertFiring>& out);
    // Gives `shrink` what it lacks of the kept prints in its window.
    void claim_kept_prints(Vanished& shrink);
    // Gives the print's shares to the waiting shrinks it trades and keeps what is left.
    void share_out(const TradeUpdate& print, std::int64_t key, TimePoint arrived);
    void release_bursts(TimePoint now, std::vector<AlertFiring>& out);
    void due_at(TimePoint moment);
    // Lists the print's size among the newest and returns the threshold
    // its median gives; none with too few prints.
    std::optional<double> median_threshold(std::int64_t size);

    std::string symbol_;
    std::vector<RuleState> rules_;
    std::int32_t book_levels_ = 0;         // the most levels a book rule watches; 0: none
    std::int64_t smallest_book_size_ = 0;  // the smallest size a book rule watches
    bool watches_pulled_ = false;          // a size-pulled rule
    std::deque<Vanished> vanished_;        // in arrival order, which is the order they are told
    std::deque<KeptPrint> kept_prints_;    // in arrival order
    std::optional<TimePoint> next_due_;    // the first burst or traded window to end
    std::optional<double> limit_up_;
    std::optional<double> limit_down_;
    std::optional<std::int64_t> large_print_size_;
    bool watches_median_ = false;            // a print rule without a size
    std::deque<std::int64_t> listed_sizes_;  // arrival order, at most kMedianPrints
    std::vector<std::int64_t> sorted_sizes_;
    std::vector<std::string> spent_;
};

// Price text as the window writes it: 2 decimals from 1 up, 4 below, halves
// away from zero.
[[nodiscard]] std::string price_text(double price);
// Whole shares with thousands separators: "12,500".
[[nodiscard]] std::string shares_text(std::int64_t shares);

}  // namespace tessival::core
