/*
 * Turns the prints, depth records and feed signals of one symbol into alerts, following the rules
 * kept for it. The three handlers first run tick(), then test the rules; a met condition goes to
 * fire(), directly or through the arming in observe(), and fire() tells it or holds it until the
 * rule's interval is over. Shrinking orders take a longer path: on_depth() queues them, prints
 * claim shares of them, and tick() gives the verdict once the window has closed. Rule states,
 * queues and the next due time are shared, so `now` must not run backwards, and on_depth() needs
 * the book as it was before the record.
 */
#include "tessival/core/alert_engine.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <iterator>
#include <utility>

namespace tessival::core {

namespace {

// The last print against a LULD band is "within" a percentage this close to
// it too: (4.04 - 4.00) / 4.00 * 100 comes out as 1.0000000000000009.
constexpr double kPercentTolerance = 1e-9;

// Rounds halves away from zero on the stored value, not on the decimal someone typed: 0.125 at two
// decimals gives 0.13, while 1.005, stored slightly below itself, gives 1.00. `decimals` must stay
// below 80, since the first dropped digit is read from the buffer.
std::string fixed_text(double value, int decimals) {
    if (!std::isfinite(value)) return "--";
    // The decimal expansion of the value, exact for every double from 2^-27 up
    // (80 digits after the point hold all of theirs), then rounded by its
    // first dropped digit.
    std::array<char, 400> buffer{};
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::fixed, 80);
    std::string digits(buffer.data(), written.ptr);
    const std::size_t point = digits.find('.');
    // With no decimals wanted this is still the first digit after the point, because the point
    // itself is skipped.
    const bool round_up = digits[point + 1 + static_cast<std::size_t>(decimals)] >= '5';
    digits.resize(decimals == 0 ? point : point + 1 + static_cast<std::size_t>(decimals));
    if (round_up) {
        std::size_t i = digits.size();
        bool carry = true;
        // Adds one to the last kept digit and carries leftwards over nines, stepping across the
        // point. 9.996 at two decimals starts as 9.99, becomes 0.00 with the carry left over, and
        // the inserted 1 makes it 10.00.
        while (carry && i > 0) {
            --i;
            if (digits[i] == '.') continue;
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                carry = false;
            }
        }
        if (carry) digits.insert(digits.begin(), '1');
    }
    // The sign goes on last because the digits were made and carried from the absolute value.
    if (std::signbit(value)) digits.insert(digits.begin(), '-');
    return digits;
}

std::string_view side_name(DepthSide side) { return side == DepthSide::Bid ? "bid" : "ask"; }

// "ABAT bid 5,000 @ 4.20 ARCA": an order as the texts name it.
std::string order_text(std::string_view symbol, DepthSide side, std::int64_t size, double price,
                       std::string_view exchange) {
    std::string text(symbol);
    text += ' ';
    text += side_name(side);
    text += ' ';
    text += shares_text(size);
    text += " @ ";
    text += price_text(price);
    if (!exchange.empty()) {
        text += ' ';
        text += exchange;
    }
    return text;
}

// The level of a price (by key) on its side, 1 being the inside, counted
// over the rows but the one at `skip`; past `most` levels the count stops
// and gives most + 1.
std::int32_t level_of(const BookRows& rows, DepthSide side, std::int64_t key, std::int32_t skip, std::int32_t most) {
    // Holds the distinct better keys found so far. `most` must not exceed kMaxAlertLevels or the
    // writes would run past the array; the engine passes the largest within_levels of its rules,
    // which check_rule() limits to that.
    std::array<std::int64_t, kMaxAlertLevels> better{};
    std::size_t seen = 0;
    const auto limit = static_cast<std::size_t>(most);
    rows.for_each([&](std::int32_t position, const BookEntry&, std::int64_t row_key) {
        // The return leaves only this row; the visit itself goes on, so a full count has to be
        // tested for at every row.
        if (seen >= limit || position == skip) return;
        const bool is_better = side == DepthSide::Bid ? row_key > key : row_key < key;
        const auto known = better.begin() + static_cast<std::ptrdiff_t>(seen);
        // Several rows at one price make one level, so a key is counted the first time only. With
        // bids at 4.20, 4.20 and 4.19, a bid at 4.18 is on level 3.
        if (is_better && std::find(better.begin(), known, row_key) == known) better[seen++] = row_key;
    });
    return static_cast<std::int32_t>(seen) + 1;
}

// A print that arrived at `print` trades a shrink that arrived at `shrink`.
bool within_traded_window(std::chrono::steady_clock::time_point print, std::chrono::steady_clock::time_point shrink) {
    // Either of the two may arrive first, so both differences are tested. Arrivals exactly
    // kTradedWindow apart do not match.
    return print - shrink < kTradedWindow && shrink - print < kTradedWindow;
}

}  // namespace

// The number of decimals is chosen before rounding, so 0.99999 comes out as 1.0000 and not as
// 1.00.
std::string price_text(double price) { return fixed_text(price, price >= 1.0 ? 2 : 4); }

std::string shares_text(std::int64_t shares) {
    std::string digits = std::to_string(shares);
    const std::size_t first = shares < 0 ? 1 : 0;
    // Works from the right so that earlier insertions do not shift the places still to come:
    // 1234567 becomes 1234,567 and then 1,234,567. `first` keeps a comma from following the minus
    // sign, so -500 stays as it is.
    for (std::size_t at = digits.size(); at > first + 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

// Returns copies of the rules this engine took on, in their index order; disabled rules and those
// of other symbols were left out at construction. A one-shot rule that has already told is still
// among them.
std::vector<AlertRule> AlertEngine::rules() const {
    std::vector<AlertRule> evaluated;
    evaluated.reserve(rules_.size());
    for (const RuleState& state : rules_) evaluated.push_back(state.rule);
    return evaluated;
}

AlertEngine::AlertEngine(std::string symbol, const std::vector<AlertRule>& rules) : symbol_(std::move(symbol)) {
    for (const auto& rule : rules) {
        // Compares with the member, since the parameter has been moved from by now.
        if (!rule.enabled || rule.symbol != symbol_) continue;
        RuleState state;
        state.rule = rule;
        // Collects the loosest bounds over the book rules, so that on_depth() can dismiss a record
        // with one test. Rules of 5,000 shares within 3 levels and 2,000 within 10 give 2,000 and
        // 10. A book_levels_ of zero means no book rule so far, which relies on within_levels
        // being at least 1.
        const auto watch_book = [&](std::int64_t size, std::int32_t levels) {
            smallest_book_size_ = book_levels_ == 0 ? size : std::min(smallest_book_size_, size);
            book_levels_ = std::max(book_levels_, levels);
        };
        if (const auto* resting = std::get_if<RestingSizeCondition>(&rule.condition)) {
            watch_book(resting->min_size, resting->within_levels);
        }
        if (const auto* pulled = std::get_if<SizePulledCondition>(&rule.condition)) {
            watch_book(pulled->min_size, pulled->within_levels);
            watches_pulled_ = true;
        }
        // The median of recent prints is kept up only if some print rule has no size of its own.
        if (const auto* print = std::get_if<PrintCondition>(&rule.condition); print && !print->min_size) {
            watches_median_ = true;
        }
        // A price rule is armed by a print on the far side of its level.
        state.armed = rule.kind() != AlertKind::Price;
        rules_.push_back(std::move(state));
    }
}

// Takes over the running state of an earlier engine for the same symbol, so that replacing the
// rule list does not repeat alerts or lose held ones. Call it on a newly built engine before any
// event, because it overwrites the due time, bands and print sizes.
void AlertEngine::carry_over(const AlertEngine& previous) {
    if (previous.symbol_ != symbol_) return;
    std::vector<std::optional<std::size_t>> new_index(previous.rules_.size());
    for (std::size_t old = 0; old < previous.rules_.size(); ++old) {
        for (std::size_t now = 0; now < rules_.size(); ++now) {
            // The whole rule has to be equal: one with the same id but a changed condition starts
            // afresh. A match brings its arming, its spent flag, the time it last told and its
            // held burst.
            if (rules_[now].rule == previous.rules_[old].rule) {
                rules_[now] = previous.rules_[old];
                new_index[old] = now;
            }
        }
    }
    // Queued shrinks name their rules by index into the previous engine's list, so the indexes are
    // translated here. Rules that are gone drop out, and a shrink with none left is not kept. The
    // queue stays in order of arrival.
    for (const Vanished& entry : previous.vanished_) {
        Vanished kept = entry;
        kept.rules.clear();
        for (const std::size_t old : entry.rules) {
            if (new_index[old]) kept.rules.push_back(*new_index[old]);
        }
        if (!kept.rules.empty()) vanished_.push_back(std::move(kept));
    }
    if (watches_pulled_) kept_prints_ = previous.kept_prints_;
    // This time may belong to a rule that was dropped. tick() then merely runs early, finds
    // nothing due for it and works out the next time from what is left.
    next_due_ = previous.next_due_;
    limit_up_ = previous.limit_up_;
    limit_down_ = previous.limit_down_;
    // These two go together: median_threshold() removes the oldest listed size from the sorted
    // ones and counts on finding it there.
    listed_sizes_ = previous.listed_sizes_;
    sorted_sizes_ = previous.sorted_sizes_;
}

// Replaces both limits, and an empty one switches that side off. Nothing is tested here; the next
// print is the first to be measured against the new band.
void AlertEngine::set_luld_band(std::optional<double> limit_up, std::optional<double> limit_down) {
    limit_up_ = limit_up;
    limit_down_ = limit_down;
}

// While a size is set it stands in for the median, and prints are not added to the median's
// window. A rule's own min_size still comes before it.
void AlertEngine::set_large_print_size(std::optional<std::int64_t> size) { large_print_size_ = size; }

// Adds the size to a sliding window of the last kMedianPrints sizes and returns the threshold
// drawn from their median, which includes the new print itself. Must run once per print, however
// many rules use the result.
std::optional<double> AlertEngine::median_threshold(std::int64_t size) {
    listed_sizes_.push_back(size);
    sorted_sizes_.insert(std::ranges::upper_bound(sorted_sizes_, size), size);
    if (listed_sizes_.size() > kMedianPrints) {
        // Equal sizes are interchangeable, so removing the first one found is enough. It has to
        // happen before pop_front(), which discards the value being looked for.
        sorted_sizes_.erase(std::ranges::lower_bound(sorted_sizes_, listed_sizes_.front()));
        listed_sizes_.pop_front();
    }
    const std::size_t count = sorted_sizes_.size();
    // With too few sizes there is no threshold, and rules that depend on the median stay silent.
    if (count < kMinPrintsForMedian) return std::nullopt;
    const std::size_t half = count / 2;
    // For 100, 200, 300 and 500, `half` is 2 and the median is (200 + 300) / 2 = 250. The sizes
    // become doubles before the addition, so the sum cannot overflow an integer.
    const double median =
        count % 2 == 1
            ? static_cast<double>(sorted_sizes_[half])
            : (static_cast<double>(sorted_sizes_[half - 1]) + static_cast<double>(sorted_sizes_[half])) / 2.0;
    return kLargePrintFactor * median;
}

// Facts::first_case has a meaning per kind: at or above the level for a price, wholly traded for a
// shrink, near limit up for a band, silence for the feed. Held facts pass through here only when
// they are released.
std::string AlertEngine::text_of(const RuleState& state, const Facts& facts) const {
    std::string text;
    switch (state.rule.kind()) {
        case AlertKind::Price:
            text = symbol_;
            text += ' ';
            text += price_text(facts.price);
            text += facts.first_case ? " ≥ " : " ≤ ";
            text += price_text(facts.reference);
            break;
        case AlertKind::Print:
            text = symbol_;
            text += " print ";
            text += shares_text(facts.size);
            text += " @ ";
            text += price_text(facts.price);
            if (!facts.exchange.empty()) {
                text += ' ';
                text += facts.exchange;
            }
            break;
        case AlertKind::RestingSize:
            text = order_text(symbol_, facts.side, facts.size, facts.price, facts.exchange);
            break;
        case AlertKind::SizePulled:
            text = order_text(symbol_, facts.side, facts.size, facts.price, facts.exchange);
            if (facts.first_case) {
                text += " traded";
            } else {
                text += " pulled";
                // The size in the text is the whole shrink, not just the pulled part: 5,000 shares
                // of which 1,200 traded read "5,000 @ 4.20 ARCA pulled (1,200 traded)".
                if (facts.traded > 0) {
                    text += " (";
                    text += shares_text(facts.traded);
                    text += " traded)";
                }
            }
            break;
        case AlertKind::Luld:
            text = symbol_;
            text += ' ';
            text += price_text(facts.price);
            text += " within ";
            text += fixed_text(facts.percent, 2);
            text += facts.first_case ? " % of limit up " : " % of limit down ";
            text += price_text(facts.reference);
            break;
        case AlertKind::Feed:
            text = symbol_;
            if (facts.first_case) {
                text += " feed silent ";
                text += std::to_string(facts.seconds);
                text += " s";
            } else {
                text += " feed reconnecting";
            }
            break;
    }
    return text;
}

// Tells at once if the rule has been quiet for kAlertInterval. Otherwise it counts the event and
// keeps only the newest facts, so a burst ends as one alert with a count, which tick() releases at
// the time noted here.
void AlertEngine::fire(std::size_t rule, Facts facts, TimePoint now, std::vector<AlertFiring>& out) {
    RuleState& state = rules_[rule];
    if (state.spent) return;
    if (state.last_told && now - *state.last_told < kAlertInterval) {
        ++state.held;
        state.held_facts = std::move(facts);
        due_at(*state.last_told + kAlertInterval);
        return;
    }
    out.push_back(AlertFiring{state.rule.id, state.rule.kind(), symbol_, text_of(state, facts), 1});
    state.last_told = now;
    // Once spent, a rule returns at the top of fire(), so a one-shot rule never holds a burst.
    if (state.rule.one_shot) {
        state.spent = true;
        spent_.push_back(state.rule.id);
    }
}

// Tells when a condition starts to hold, not for as long as it holds. For a rule at or above 5.00,
// a print at 4.98 arms it, 5.01 fires, 5.02 is silent and 4.99 arms it again. `facts` is called
// only when the rule fires, so callers may compute there what is valid only if the condition
// holds.
template <class GatherFacts>
void AlertEngine::observe(std::size_t rule, bool holds, GatherFacts&& facts, TimePoint now,
                          std::vector<AlertFiring>& out) {
    RuleState& state = rules_[rule];
    if (!holds) {
        state.armed = true;
        return;
    }
    if (!state.armed) return;
    state.armed = false;
    fire(rule, facts(), now, out);
}

// Only ever moves the due time earlier; tick() clears it before working out a new one.
void AlertEngine::due_at(TimePoint moment) {
    if (!next_due_ || moment < *next_due_) next_due_ = moment;
}

void AlertEngine::release_bursts(TimePoint now, std::vector<AlertFiring>& out) {
    for (auto& state : rules_) {
        // last_told can be read here because fire() holds events only after a first telling.
        if (state.held == 0 || now - *state.last_told < kAlertInterval) continue;
        out.push_back(
            AlertFiring{state.rule.id, state.rule.kind(), symbol_, text_of(state, state.held_facts), state.held});
        // A release counts as a telling, so a burst that goes on yields one alert per interval.
        state.last_told = now;
        state.held = 0;
    }
}

// Gives the verdict on shrinks whose time for matching prints is over. on_depth() appends them in
// order of arrival, so looking at the front is enough.
void AlertEngine::close_traded_windows(TimePoint now, std::vector<AlertFiring>& out) {
    while (!vanished_.empty() && vanished_.front().arrived + kTradedWindow + kTradedGrace <= now) {
        Vanished entry = std::move(vanished_.front());
        vanished_.pop_front();
        const std::int64_t traded = entry.order.traded;
        const std::int64_t pulled = entry.order.size - traded;
        // Counts as traded only if prints covered the whole shrink; a single uncovered share makes
        // it pulled.
        entry.order.first_case = pulled == 0;
        for (const std::size_t rule : entry.rules) {
            const auto& condition = std::get<SizePulledCondition>(rules_[rule].rule.condition);
            // Take a shrink of 5,000 with 1,200 traded and a min_size of 4,000: a rule on pulled
            // size sees 3,800 and stays silent, while one on both tells, since on_depth() has
            // already tested the full 5,000.
            const bool tells =
                condition.report == SizePulledCondition::Report::Both ||
                (condition.report == SizePulledCondition::Report::Pulled ? pulled : traded) >= condition.min_size;
            if (tells) fire(rule, entry.order, now, out);
        }
    }
}

// Matches a new shrink with prints that came before it; share_out() does the same for prints that
// come after. Shares taken are deducted from the print, so none counts for two shrinks. A shrink
// of 5,000 facing prints of 3,000 and 4,000 takes 3,000, then 2,000, and leaves 2,000.
void AlertEngine::claim_kept_prints(Vanished& shrink) {
    for (KeptPrint& print : kept_prints_) {
        const std::int64_t lacking = shrink.order.size - shrink.order.traded;
        if (lacking <= 0) return;
        if (print.unclaimed == 0 || print.price_key != shrink.price_key || print.exchange != shrink.order.exchange ||
            !within_traded_window(print.arrived, shrink.arrived)) {
            continue;
        }
        const std::int64_t taken = std::min(lacking, print.unclaimed);
        shrink.order.traded += taken;
        print.unclaimed -= taken;
    }
}

// Spreads a print over the waiting shrinks at its price and exchange, oldest first, and keeps what
// is left for a shrink whose depth record arrives later than its print.
void AlertEngine::share_out(const TradeUpdate& print, std::int64_t key, TimePoint arrived) {
    if (!watches_pulled_ || print.size <= 0) return;
    std::int64_t unclaimed = print.size;
    for (Vanished& shrink : vanished_) {
        if (unclaimed == 0) break;
        if (shrink.price_key != key || shrink.order.exchange != print.exchange ||
            !within_traded_window(arrived, shrink.arrived)) {
            continue;
        }
        // Zero for a shrink that is already covered, so the shares pass on to the next one.
        const std::int64_t taken = std::min(unclaimed, shrink.order.size - shrink.order.traded);
        shrink.order.traded += taken;
        unclaimed -= taken;
    }
    // A shrink reads back at most one window from its own arrival; one that
    // comes a window behind the prints finds the prints of the window before.
    while (!kept_prints_.empty() &&
           (kept_prints_.front().unclaimed == 0 || kept_prints_.front().arrived + 2 * kTradedWindow < arrived)) {
        // Only the front is examined, so a used-up print behind a live one stays until that one
        // goes; claim_kept_prints() skips it meanwhile.
        kept_prints_.pop_front();
    }
    if (unclaimed > 0) kept_prints_.push_back(KeptPrint{arrived, key, print.exchange, unclaimed});
}

// Does the work that falls due by time alone. It has to be called even when no events come, or
// held bursts and shrink verdicts would wait for the next one.
std::vector<AlertFiring> AlertEngine::tick(TimePoint now) {
    std::vector<AlertFiring> out;
    if (!next_due_ || now < *next_due_) return out;
    // Cleared first, because fire() may set a time while the windows close; the rest is added
    // again below from what is still waiting.
    next_due_.reset();
    // Bursts go before verdicts. The other way round, fire() would tell a new verdict ahead of the
    // older held events and restart the interval, holding them back once more.
    release_bursts(now, out);
    close_traded_windows(now, out);
    for (const auto& state : rules_) {
        if (state.held > 0) due_at(*state.last_told + kAlertInterval);
    }
    if (!vanished_.empty()) due_at(vanished_.front().arrived + kTradedWindow + kTradedGrace);
    return out;
}

std::vector<AlertFiring> AlertEngine::on_print(const TradeUpdate& print, TimePoint now) {
    std::vector<AlertFiring> out = tick(now);
    std::optional<double> median_large;
    if (watches_median_ && !large_print_size_) median_large = median_threshold(print.size);
    // Prices are compared as whole ten-thousandths, so noise in a double cannot miss a level:
    // 4.19996 has the key 42000, the same as 4.20.
    const std::int64_t key = price_key(print.price);
    share_out(print, key, now);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const AlertCondition& condition = rules_[i].rule.condition;
        if (const auto* price = std::get_if<PriceCondition>(&condition)) {
            const bool above = price->direction == PriceCondition::Direction::AtOrAbove;
            const std::int64_t level = price_key(price->level);
            observe(
                i, above ? key >= level : key <= level,
                [&] {
                    Facts facts;
                    facts.price = print.price;
                    facts.reference = price->level;
                    facts.first_case = above;
                    return facts;
                },
                now, out);
        } else if (const auto* large = std::get_if<PrintCondition>(&condition)) {
            // The rule's own size comes first, then the size set for the engine, then the median.
            // With none of them the rule is skipped.
            std::optional<double> threshold = median_large;
            if (large->min_size) {
                threshold = static_cast<double>(*large->min_size);
            } else if (large_print_size_) {
                threshold = static_cast<double>(*large_print_size_);
            }
            if (!threshold || static_cast<double>(print.size) < *threshold) continue;
            Facts facts;
            facts.price = print.price;
            facts.size = print.size;
            facts.exchange = print.exchange;
            // Goes straight to fire() without arming, since every large print is an event of its
            // own; only the interval limits how often it tells.
            fire(i, std::move(facts), now, out);
        } else if (const auto* luld = std::get_if<LuldCondition>(&condition)) {
            // Written as a negation so that NaN is turned away too, along with the zero that
            // percent_to() would divide by.
            if (!(print.price > 0.0)) continue;
            const double limit = luld->within_percent + kPercentTolerance;
            const auto percent_to = [&](double band) { return std::fabs(band - print.price) / print.price * 100.0; };
            // A print at or beyond the band counts as near it, however far past it lies.
            const bool near_up = limit_up_ && (print.price >= *limit_up_ || percent_to(*limit_up_) <= limit);
            const bool near_down = limit_down_ && (print.price <= *limit_down_ || percent_to(*limit_down_) <= limit);
            // Both bands share one armed flag, so the rule tells again only after a print that is
            // near neither of them.
            observe(
                i, near_up || near_down,
                [&] {
                    Facts facts;
                    facts.price = print.price;
                    facts.reference = near_up ? *limit_up_ : *limit_down_;
                    facts.percent = percent_to(facts.reference);
                    facts.first_case = near_up;
                    return facts;
                },
                now, out);
        }
    }
    return out;
}

// A feed rule with silent_seconds watches for silence; one without watches for reconnecting. Both
// are armed from the start, tell once, and are armed again by a signal in which their condition
// does not hold.
std::vector<AlertFiring> AlertEngine::on_feed(const FeedSignal& feed, TimePoint now) {
    std::vector<AlertFiring> out = tick(now);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const auto* rule = std::get_if<FeedCondition>(&rules_[i].rule.condition);
        if (rule == nullptr) continue;
        const bool silence = rule->silent_seconds.has_value();
        const bool holds = silence ? feed.silent >= std::chrono::seconds(*rule->silent_seconds) : feed.reconnecting;
        observe(
            i, holds,
            [&] {
                Facts facts;
                // Whole seconds, cut off and not rounded: 30.9 s reads as 30. The text cannot fall
                // below the rule's own limit, since that is a whole number already reached.
                facts.seconds = std::chrono::duration_cast<std::chrono::seconds>(feed.silent).count();
                facts.first_case = silence;
                return facts;
            },
            now, out);
    }
    return out;
}

// Must be called before the book applies the record: the row still at its position is what shows
// how much is about to vanish. A shrink is only queued here, and its alert comes from a later
// tick().
std::vector<AlertFiring> AlertEngine::on_depth(const DepthUpdate& record, const L2Book& book, TimePoint now) {
    std::vector<AlertFiring> out = tick(now);
    if (!watches_book()) return out;
    const BookRows& rows = record.side == DepthSide::Bid ? book.bids() : book.asks();
    const BookEntry* before = rows.find(record.position);
    // The book's own rule: an insert or update with a size stores the row, anything else removes it.
    const bool stores = record.operation != DepthOperation::Delete && record.size != 0;
    const std::int64_t size = stores ? record.size : 0;
    const std::int64_t size_before = before == nullptr ? 0 : before->size;
    // If neither the new nor the old size reaches the smallest size of any book rule, no rule can
    // match and the levels need not be counted.
    if (size < smallest_book_size_ && size_before < smallest_book_size_) return out;

    const std::int64_t key = price_key(record.price);
    const std::int64_t key_before = before == nullptr ? 0 : price_key(before->price);
    // A row is the same order only if position, price key and exchange agree. ARCA going from
    // 5,000 to 2,000 at 4.20 loses 3,000; if the 2,000 stand at 4.19 instead, the old 5,000 are
    // gone and a new order has come.
    const bool same_order = before != nullptr && stores && key_before == key && before->exchange == record.exchange;
    // Each price's level is counted once, when a rule first needs it.
    std::optional<std::int32_t> level_now;
    std::optional<std::int32_t> level_before;
    std::vector<std::size_t> watching_shrink;
    // Counts up to the largest within_levels of the rules, so one cached answer serves them all:
    // anything deeper gives a number above each rule's limit.
    const auto within = [&](std::optional<std::int32_t>& level, std::int64_t at, std::int32_t levels) {
        if (!level) level = level_of(rows, record.side, at, record.position, book_levels_);
        return *level <= levels;
    };
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const AlertCondition& condition = rules_[i].rule.condition;
        if (const auto* resting = std::get_if<RestingSizeCondition>(&condition)) {
            // An order that already met the size is not told again as it changes. With a min_size
            // of 5,000, going from 4,000 to 5,000 tells and from 6,000 to 7,000 does not.
            if (size < resting->min_size || (same_order && size_before >= resting->min_size)) continue;
            if (!within(level_now, key, resting->within_levels)) continue;
            Facts facts;
            facts.side = record.side;
            facts.price = record.price;
            facts.size = size;
            facts.exchange = record.exchange;
            fire(i, std::move(facts), now, out);
        } else if (const auto* pulled = std::get_if<SizePulledCondition>(&condition)) {
            if (size_before < pulled->min_size) continue;
            const std::int64_t gone = size_before - (same_order ? size : 0);
            if (gone < pulled->min_size) continue;
            if (!within(level_before, key_before, pulled->within_levels)) continue;
            watching_shrink.push_back(i);
        }
    }
    if (!watching_shrink.empty()) {
        Vanished shrink;
        shrink.rules = std::move(watching_shrink);
        shrink.order.side = record.side;
        // `before` is not null here: a missing row has a size of zero, which cannot reach a
        // positive min_size, so no rule would be watching.
        shrink.order.price = before->price;
        shrink.order.size = size_before - (same_order ? size : 0);
        shrink.order.exchange = before->exchange;
        shrink.price_key = key_before;
        shrink.arrived = now;
        // Prints already seen are claimed now; those still to come find the shrink in the queue
        // through share_out().
        claim_kept_prints(shrink);
        due_at(now + kTradedWindow + kTradedGrace);
        vanished_.push_back(std::move(shrink));
    }
    return out;
}

std::string_view alert_kind_name(AlertKind kind) noexcept {
    switch (kind) {
        case AlertKind::Price:
            return "price";
        case AlertKind::Print:
            return "print";
        case AlertKind::RestingSize:
            return "resting_size";
        case AlertKind::SizePulled:
            return "size_pulled";
        case AlertKind::Luld:
            return "luld";
        case AlertKind::Feed:
            return "feed";
    }
    // Reached only by a value outside the listed kinds.
    return "price";
}

// Searches by the names alert_kind_name() gives, so the two directions cannot disagree. The match
// is exact, including case, and a new kind has to be added to this list to be found.
std::optional<AlertKind> alert_kind_named(std::string_view name) noexcept {
    for (const auto kind : {AlertKind::Price, AlertKind::Print, AlertKind::RestingSize, AlertKind::SizePulled,
                            AlertKind::Luld, AlertKind::Feed}) {
        if (alert_kind_name(kind) == name) return kind;
    }
    return std::nullopt;
}

// Reports the first problem it meets. The engine does not repeat these checks but relies on them:
// positive sizes and levels from 1 to kMaxAlertLevels keep level_of() and on_depth() within their
// bounds.
Status check_rule(const AlertRule& rule) {
    if (rule.id.empty()) return unexpected("id must not be empty");
    if (rule.symbol.empty()) return unexpected("symbol must not be empty");
    const auto positive_shares = [](std::int64_t size) { return size > 0; };
    const auto levels_in_range = [](std::int32_t levels) { return levels >= 1 && levels <= kMaxAlertLevels; };
    const std::string levels_error = "within_levels must be from 1 to " + std::to_string(kMaxAlertLevels);
    const std::string size_error = "min_size must be a positive number of shares";
    if (const auto* price = std::get_if<PriceCondition>(&rule.condition)) {
        // NaN compares false with everything and would pass the second test alone, hence the test
        // for a finite value.
        if (!std::isfinite(price->level) || price->level <= 0.0) return unexpected("level must be a positive price");
    } else if (const auto* print = std::get_if<PrintCondition>(&rule.condition)) {
        if (print->min_size && !positive_shares(*print->min_size)) return unexpected(size_error);
    } else if (const auto* resting = std::get_if<RestingSizeCondition>(&rule.condition)) {
        if (!positive_shares(resting->min_size)) return unexpected(size_error);
        if (!levels_in_range(resting->within_levels)) return unexpected(levels_error);
    } else if (const auto* pulled = std::get_if<SizePulledCondition>(&rule.condition)) {
        if (!positive_shares(pulled->min_size)) return unexpected(size_error);
        if (!levels_in_range(pulled->within_levels)) return unexpected(levels_error);
    } else if (const auto* luld = std::get_if<LuldCondition>(&rule.condition)) {
        if (!std::isfinite(luld->within_percent) || luld->within_percent <= 0.0 || luld->within_percent > 100.0) {
            return unexpected("within_percent must be more than 0 and at most 100");
        }
    } else if (const auto* feed = std::get_if<FeedCondition>(&rule.condition)) {
        // No value is valid as well: it makes a rule about reconnecting.
        if (feed->silent_seconds && (*feed->silent_seconds < 1 || *feed->silent_seconds > 3600)) {
            return unexpected("silent_seconds must be from 1 to 3600");
        }
    }
    return ok();
}

}  // namespace tessival::core
