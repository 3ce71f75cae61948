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

std::string fixed_text(double value, int decimals) {
    if (!std::isfinite(value)) return "--";
    // The exact decimal expansion of the value (no double has more than
    // 1,074 digits after the point), then rounded by its first dropped digit.
    std::array<char, 1500> buffer{};
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::fixed, 1100);
    std::string digits(buffer.data(), written.ptr);
    const std::size_t point = digits.find('.');
    const bool round_up = digits[point + 1 + static_cast<std::size_t>(decimals)] >= '5';
    digits.resize(decimals == 0 ? point : point + 1 + static_cast<std::size_t>(decimals));
    if (round_up) {
        std::size_t i = digits.size();
        bool carry = true;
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
    return std::signbit(value) ? "-" + digits : digits;
}

std::string side_name(DepthSide side) { return side == DepthSide::Bid ? "bid" : "ask"; }

}  // namespace

std::string price_text(double price) { return fixed_text(price, price >= 1.0 ? 2 : 4); }

std::string shares_text(std::int64_t shares) {
    std::string digits = std::to_string(shares);
    const std::size_t first = shares < 0 ? 1 : 0;
    for (std::size_t at = digits.size(); at > first + 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

AlertEngine::AlertEngine(std::string symbol, const std::vector<AlertRule>& rules) : symbol_(std::move(symbol)) {
    for (const auto& rule : rules) {
        if (!rule.enabled || rule.symbol != symbol_) continue;
        RuleState state;
        state.rule = rule;
        if (const auto* book_rule = std::get_if<RestingSizeCondition>(&rule.condition)) {
            book_levels_ = std::max(book_levels_, book_rule->within_levels);
        }
        if (const auto* book_rule = std::get_if<SizePulledCondition>(&rule.condition)) {
            book_levels_ = std::max(book_levels_, book_rule->within_levels);
        }
        // A price rule is armed by a print on the far side of its level.
        state.armed = rule.kind() != AlertKind::Price;
        rules_.push_back(std::move(state));
    }
}

void AlertEngine::set_luld_band(std::optional<double> limit_up, std::optional<double> limit_down) {
    limit_up_ = limit_up;
    limit_down_ = limit_down;
}

void AlertEngine::set_large_print_size(std::optional<std::int64_t> size) { large_print_size_ = size; }

void AlertEngine::fire(std::size_t rule, std::string text, TimePoint now, std::vector<AlertFiring>& out) {
    RuleState& state = rules_[rule];
    if (state.spent) return;
    if (state.last_told && now - *state.last_told < kAlertInterval) {
        ++state.held;
        state.held_text = std::move(text);
        return;
    }
    out.push_back(AlertFiring{state.rule.id, state.rule.kind(), symbol_, std::move(text), 1});
    state.last_told = now;
    if (state.rule.one_shot) {
        state.spent = true;
        spent_.push_back(state.rule.id);
    }
}

void AlertEngine::observe(std::size_t rule, bool holds, const std::string& text, TimePoint now,
                          std::vector<AlertFiring>& out) {
    RuleState& state = rules_[rule];
    if (!holds) {
        state.armed = true;
        return;
    }
    if (!state.armed) return;
    state.armed = false;
    fire(rule, text, now, out);
}

void AlertEngine::release_bursts(TimePoint now, std::vector<AlertFiring>& out) {
    for (auto& state : rules_) {
        if (state.held == 0 || now - *state.last_told < kAlertInterval) continue;
        out.push_back(AlertFiring{state.rule.id, state.rule.kind(), symbol_, std::move(state.held_text), state.held});
        state.last_told = now;
        state.held = 0;
        state.held_text.clear();
    }
}

void AlertEngine::close_traded_windows(TimePoint now, std::vector<AlertFiring>& out) {
    const auto closed = std::stable_partition(vanished_.begin(), vanished_.end(),
                                              [now](const Vanished& entry) { return now < entry.until; });
    std::vector<Vanished> due(std::make_move_iterator(closed), std::make_move_iterator(vanished_.end()));
    vanished_.erase(closed, vanished_.end());
    for (const auto& entry : due) {
        const auto& condition = std::get<SizePulledCondition>(rules_[entry.rule].rule.condition);
        std::string order = symbol_ + " " + side_name(entry.order.side) + " " + shares_text(entry.size) + " @ " +
                            price_text(entry.price);
        if (!entry.order.exchange.empty()) order += " " + entry.order.exchange;
        if (entry.traded >= entry.size) {
            if (condition.report != SizePulledCondition::Report::Pulled) fire(entry.rule, order + " traded", now, out);
        } else if (condition.report != SizePulledCondition::Report::Traded) {
            std::string text = order + " pulled";
            if (entry.traded > 0) text += " (" + shares_text(entry.traded) + " traded)";
            fire(entry.rule, std::move(text), now, out);
        }
    }
}

std::vector<AlertFiring> AlertEngine::tick(TimePoint now) {
    std::vector<AlertFiring> out;
    release_bursts(now, out);
    close_traded_windows(now, out);
    return out;
}

std::vector<AlertFiring> AlertEngine::on_print(const TradeUpdate& print, TimePoint now) {
    std::vector<AlertFiring> out = tick(now);
    const std::int64_t key = price_key(print.price);
    for (auto& entry : vanished_) {
        if (entry.order.price_key == key && entry.order.exchange == print.exchange && print.size > 0) {
            entry.traded = wrapping_add(entry.traded, print.size);
        }
    }
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const AlertCondition& condition = rules_[i].rule.condition;
        if (const auto* price = std::get_if<PriceCondition>(&condition)) {
            const bool above = price->direction == PriceCondition::Direction::AtOrAbove;
            const std::int64_t level = price_key(price->level);
            const bool holds = above ? key >= level : key <= level;
            observe(i, holds,
                    symbol_ + " " + price_text(print.price) + (above ? " ≥ " : " ≤ ") + price_text(price->level), now,
                    out);
        } else if (const auto* large = std::get_if<PrintCondition>(&condition)) {
            const auto threshold = large->min_size ? large->min_size : large_print_size_;
            if (!threshold || print.size < *threshold) continue;
            std::string text = symbol_ + " print " + shares_text(print.size) + " @ " + price_text(print.price);
            if (!print.exchange.empty()) text += " " + print.exchange;
            fire(i, std::move(text), now, out);
        } else if (const auto* luld = std::get_if<LuldCondition>(&condition)) {
            if (!(print.price > 0.0)) continue;
            const double limit = luld->within_percent + kPercentTolerance;
            const auto percent_to = [&](double band) { return std::fabs(band - print.price) / print.price * 100.0; };
            const bool near_up = limit_up_ && (print.price >= *limit_up_ || percent_to(*limit_up_) <= limit);
            const bool near_down = limit_down_ && (print.price <= *limit_down_ || percent_to(*limit_down_) <= limit);
            std::string text;
            if (near_up || near_down) {
                const double band = near_up ? *limit_up_ : *limit_down_;
                text = symbol_ + " " + price_text(print.price) + " within " + fixed_text(percent_to(band), 2) +
                       " % of limit " + (near_up ? "up " : "down ") + price_text(band);
            }
            observe(i, near_up || near_down, text, now, out);
        }
    }
    return out;
}

std::vector<AlertFiring> AlertEngine::on_feed(const FeedSignal& feed, TimePoint now) {
    std::vector<AlertFiring> out = tick(now);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const auto* rule = std::get_if<FeedCondition>(&rules_[i].rule.condition);
        if (rule == nullptr) continue;
        if (rule->silent_seconds) {
            const auto silent_for = std::chrono::seconds(*rule->silent_seconds);
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(feed.silent).count();
            observe(i, feed.silent >= silent_for, symbol_ + " feed silent " + std::to_string(seconds) + " s", now,
                    out);
        } else {
            observe(i, feed.reconnecting, symbol_ + " feed reconnecting", now, out);
        }
    }
    return out;
}

AlertEngine::Orders AlertEngine::orders_of(const L2Book& book) const {
    // Orders are kept to twice the levels watched, so one that a batch of
    // better prices pushes out of the watched levels is still found.
    const auto kept_levels = static_cast<std::size_t>(book_levels_) * 2;
    Orders orders;
    const auto add_side = [&](const BookRows& rows, DepthSide side) {
        std::vector<std::int64_t> keys;
        rows.for_each([&](std::int32_t, const BookEntry&, std::int64_t key) { keys.push_back(key); });
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        if (side == DepthSide::Bid) std::reverse(keys.begin(), keys.end());
        if (keys.size() > kept_levels) keys.resize(kept_levels);
        rows.for_each([&](std::int32_t, const BookEntry& row, std::int64_t key) {
            const auto at = side == DepthSide::Bid
                                 ? std::lower_bound(keys.begin(), keys.end(), key, std::greater<>())
                                 : std::lower_bound(keys.begin(), keys.end(), key);
            if (at == keys.end() || *at != key) return;
            Resting& order = orders[OrderKey{side, key, row.exchange}];
            order.price = row.price;
            order.size = wrapping_add(order.size, row.size);
            order.level = static_cast<std::int32_t>(at - keys.begin()) + 1;
        });
    };
    add_side(book.bids(), DepthSide::Bid);
    add_side(book.asks(), DepthSide::Ask);
    return orders;
}

std::vector<AlertFiring> AlertEngine::on_book(const L2Book& book, TimePoint now) {
    std::vector<AlertFiring> out = tick(now);
    if (!watches_book()) return out;
    Orders current = orders_of(book);
    if (book_seen_) {
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            const AlertCondition& condition = rules_[i].rule.condition;
            if (const auto* resting = std::get_if<RestingSizeCondition>(&condition)) {
                for (const auto& [order, now_resting] : current) {
                    if (now_resting.level > resting->within_levels || now_resting.size < resting->min_size) continue;
                    const auto before = orders_.find(order);
                    if (before != orders_.end() && before->second.size >= resting->min_size) continue;
                    std::string text = symbol_ + " " + side_name(order.side) + " " + shares_text(now_resting.size) +
                                       " @ " + price_text(now_resting.price);
                    if (!order.exchange.empty()) text += " " + order.exchange;
                    fire(i, std::move(text), now, out);
                }
            } else if (const auto* pulled = std::get_if<SizePulledCondition>(&condition)) {
                for (const auto& [order, was] : orders_) {
                    if (was.level > pulled->within_levels || was.size < pulled->min_size) continue;
                    const auto after = current.find(order);
                    const std::int64_t left = after == current.end() ? 0 : after->second.size;
                    const std::int64_t gone = was.size - left;
                    if (gone < pulled->min_size) continue;
                    vanished_.push_back(Vanished{i, order, was.price, gone, 0, now + kTradedWindow});
                }
            }
        }
    }
    orders_ = std::move(current);
    book_seen_ = true;
    return out;
}

std::string_view alert_kind_name(AlertKind kind) noexcept {
    switch (kind) {
        case AlertKind::Price: return "price";
        case AlertKind::Print: return "print";
        case AlertKind::RestingSize: return "resting_size";
        case AlertKind::SizePulled: return "size_pulled";
        case AlertKind::Luld: return "luld";
        case AlertKind::Feed: return "feed";
    }
    return "price";
}

std::optional<AlertKind> alert_kind_named(std::string_view name) noexcept {
    for (const auto kind : {AlertKind::Price, AlertKind::Print, AlertKind::RestingSize, AlertKind::SizePulled,
                            AlertKind::Luld, AlertKind::Feed}) {
        if (alert_kind_name(kind) == name) return kind;
    }
    return std::nullopt;
}

std::optional<std::string> check_rule(const AlertRule& rule) {
    if (rule.id.empty()) return "id must not be empty";
    if (rule.symbol.empty()) return "symbol must not be empty";
    const auto positive_shares = [](std::int64_t size) { return size > 0; };
    const auto levels_in_range = [](std::int32_t levels) { return levels >= 1 && levels <= kMaxAlertLevels; };
    const std::string levels_error = "within_levels must be from 1 to " + std::to_string(kMaxAlertLevels);
    const std::string size_error = "min_size must be a positive number of shares";
    if (const auto* price = std::get_if<PriceCondition>(&rule.condition)) {
        if (!std::isfinite(price->level) || price->level <= 0.0) return "level must be a positive price";
    } else if (const auto* print = std::get_if<PrintCondition>(&rule.condition)) {
        if (print->min_size && !positive_shares(*print->min_size)) return size_error;
    } else if (const auto* resting = std::get_if<RestingSizeCondition>(&rule.condition)) {
        if (!positive_shares(resting->min_size)) return size_error;
        if (!levels_in_range(resting->within_levels)) return levels_error;
    } else if (const auto* pulled = std::get_if<SizePulledCondition>(&rule.condition)) {
        if (!positive_shares(pulled->min_size)) return size_error;
        if (!levels_in_range(pulled->within_levels)) return levels_error;
    } else if (const auto* luld = std::get_if<LuldCondition>(&rule.condition)) {
        if (!std::isfinite(luld->within_percent) || luld->within_percent <= 0.0 || luld->within_percent > 100.0) {
            return "within_percent must be more than 0 and at most 100";
        }
    } else if (const auto* feed = std::get_if<FeedCondition>(&rule.condition)) {
        if (feed->silent_seconds && (*feed->silent_seconds < 1 || *feed->silent_seconds > 3600)) {
            return "silent_seconds must be from 1 to 3600";
        }
    }
    return std::nullopt;
}

}  // namespace tessival::core
