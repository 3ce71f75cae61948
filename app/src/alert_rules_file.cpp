/*
 * Turns alert rules into JSON text and back, and keeps the file that holds them in step with rules
 * held in memory. Text read goes through parse_alert_rules, read_rules and read_rule, which lets
 * through only rules that core::check_rule accepts. Loading builds on that and moves a file it
 * cannot read aside. Merging applies a change to what the file holds at that moment, while
 * reloading compares the file's text with the text the caller already knows. Both comparisons are
 * of whole texts, so the writer's key order and layout matter.
 */
#include "tessival/app/alert_rules_file.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include "local_time.hpp"
#include "user_file.hpp"
#include "user_file_lock.hpp"

namespace tessival::app {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Written by alert_rules_text and demanded exactly by parse_alert_rules: with another number here,
// files that carry the old one count as unreadable. The error text there spells the number out
// itself.
constexpr int kFormatVersion = 1;

using core::AlertRule;
using core::FeedCondition;
using core::LuldCondition;
using core::PriceCondition;
using core::PrintCondition;
using core::RestingSizeCondition;
using core::SizePulledCondition;

// Reads one member of a rule object; an error names the member.
class RuleReader {
public:
    explicit RuleReader(const Json& object) : object_(object) {}

    // A missing member and one of another type give the same error. Empty text passes here;
    // judging the value is left to core::check_rule.
    core::Expected<std::string> text(const char* name) const {
        const auto found = object_.find(name);
        if (found == object_.end() || !found->is_string()) return fail(name, "must be text");
        return found->get<std::string>();
    }

    // Only a missing member takes the value of `absent`; a null is present and not a boolean, so
    // it is an error.
    core::Expected<bool> flag(const char* name, bool absent) const {
        const auto found = object_.find(name);
        if (found == object_.end()) return absent;
        if (!found->is_boolean()) return fail(name, "must be true or false");
        return found->get<bool>();
    }

    // Without `absent` the member is required. Integers count as numbers too, so a level of 5
    // reads as 5.0.
    core::Expected<double> number(const char* name, std::optional<double> absent) const {
        const auto found = object_.find(name);
        if (found == object_.end() && absent) return *absent;
        if (found == object_.end() || !found->is_number()) return fail(name, "must be a number");
        return found->get<double>();
    }

    // A whole number; null or missing is none when `optional`.
    core::Expected<std::optional<std::int64_t>> whole(const char* name, bool optional,
                                                      std::optional<std::int64_t> absent = std::nullopt) const {
        const auto found = object_.find(name);
        if (found == object_.end() || found->is_null()) {
            // A required member with no default never comes back empty: it is an error or holds a
            // value. The double dereferences in read_condition rest on this.
            if (optional || absent) return absent;
            return fail(name, "must be a whole number");
        }
        // A number written with a fraction is refused even when it is whole: 100 passes, 100.0
        // does not.
        if (!found->is_number_integer()) return fail(name, "must be a whole number");
        // The parser holds large positive integers as unsigned, and converting one above the
        // signed maximum would make it negative. It is capped instead: 9223372036854775808 reads
        // as 9223372036854775807.
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
            return std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max());
        }
        return std::optional<std::int64_t>(found->get<std::int64_t>());
    }

    // One of `names`, as its index.
    core::Expected<std::size_t> choice(const char* name, std::initializer_list<const char*> names,
                                       std::optional<std::size_t> absent) const {
        const auto found = object_.find(name);
        if (found == object_.end() && absent) return *absent;
        std::string allowed;
        // Joins the names for the error message, with no comma before the first: "pulled, traded,
        // both".
        for (const char* option : names) allowed += (allowed.empty() ? "" : ", ") + std::string(option);
        if (found == object_.end() || !found->is_string()) return fail(name, "must be one of " + allowed);
        std::size_t index = 0;
        for (const char* option : names) {
            if (*found == option) return index;
            ++index;
        }
        return fail(name, "must be one of " + allowed);
    }

private:
    static core::Unexpected fail(const char* name, const std::string& what) {
        return core::unexpected(std::string(name) + " " + what);
    }

    const Json& object_;
};

// A count that must fit 32 bits: beyond, it is a value the rule check refuses.
std::int32_t narrow_count(std::int64_t value) {
    // A plain cast would wrap: 3000000000 would turn into -1294967296. Here it becomes 0.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(value);
}

core::Expected<core::AlertCondition> read_condition(const RuleReader& read, core::AlertKind kind) {
    switch (kind) {
        case core::AlertKind::Price: {
            const auto level = read.number("level", std::nullopt);
            if (!level) return core::unexpected(level.error());
            // The index of the name is cast straight to the enum, so the names must stand in the
            // order of its values. No default is given, so a price rule has to state its
            // direction.
            const auto direction = read.choice("direction", {"at_or_above", "at_or_below"}, std::nullopt);
            if (!direction) return core::unexpected(direction.error());
            return core::AlertCondition{PriceCondition{*level, static_cast<PriceCondition::Direction>(*direction)}};
        }
        case core::AlertKind::Print: {
            const auto size = read.whole("min_size", true);
            if (!size) return core::unexpected(size.error());
            return core::AlertCondition{PrintCondition{*size}};
        }
        case core::AlertKind::RestingSize:
        case core::AlertKind::SizePulled: {
            // Required for both of these kinds, unlike the print size above, where null or a
            // missing member means no minimum.
            const auto size = read.whole("min_size", false);
            if (!size) return core::unexpected(size.error());
            // The default comes from a default-built RestingSizeCondition and serves both kinds; a
            // null takes it as well as a missing member.
            const auto levels = read.whole("within_levels", false, RestingSizeCondition{}.within_levels);
            if (!levels) return core::unexpected(levels.error());
            if (kind == core::AlertKind::RestingSize) {
                return core::AlertCondition{RestingSizeCondition{**size, narrow_count(**levels)}};
            }
            // Here too the order must follow the enum, and also kReports in rule_json, which
            // writes the same names back by index.
            const auto report = read.choice("report", {"pulled", "traded", "both"},
                                            static_cast<std::size_t>(SizePulledCondition{}.report));
            if (!report) return core::unexpected(report.error());
            const auto reported = static_cast<SizePulledCondition::Report>(*report);
            return core::AlertCondition{SizePulledCondition{**size, narrow_count(**levels), reported}};
        }
        case core::AlertKind::Luld: {
            const auto percent = read.number("within_percent", LuldCondition{}.within_percent);
            if (!percent) return core::unexpected(percent.error());
            return core::AlertCondition{LuldCondition{*percent}};
        }
        case core::AlertKind::Feed: {
            const auto seconds = read.whole("silent_seconds", true);
            if (!seconds) return core::unexpected(seconds.error());
            // With no number of seconds, the condition keeps whatever FeedCondition starts with.
            if (!*seconds) return core::AlertCondition{FeedCondition{}};
            return core::AlertCondition{FeedCondition{narrow_count(**seconds)}};
        }
    }
    // Reached only by a value outside the cases above, since each of them returns.
    return core::unexpected("kind is not known");
}

// Stops at the first member that fails, so one error is given for a rule. Members it does not ask
// for are ignored, and so are not there when the rule is written again.
core::Expected<AlertRule> read_rule(const Json& value) {
    if (!value.is_object()) return core::unexpected("must be an object");
    const RuleReader read(value);
    AlertRule rule;
    const auto id = read.text("id");
    if (!id) return core::unexpected(id.error());
    rule.id = *id;
    const auto symbol = read.text("symbol");
    if (!symbol) return core::unexpected(symbol.error());
    rule.symbol = *symbol;
    const auto kind_name = read.text("kind");
    // A kind that is missing, not text or not a known name ends in the same message, which lists
    // the names by hand and has to follow any new kind.
    const auto kind = kind_name ? core::alert_kind_named(*kind_name) : std::nullopt;
    if (!kind) return core::unexpected("kind must be one of price, print, resting_size, size_pulled, luld, feed");
    const auto enabled = read.flag("enabled", true);
    if (!enabled) return core::unexpected(enabled.error());
    rule.enabled = *enabled;
    const auto one_shot = read.flag("one_shot", false);
    if (!one_shot) return core::unexpected(one_shot.error());
    rule.one_shot = *one_shot;
    auto condition = read_condition(read, *kind);
    if (!condition) return core::unexpected(condition.error());
    rule.condition = *condition;
    // The readers above check little more than types; this checks the finished rule. It must come
    // after every field is set, and it is what refuses the 0 that narrow_count gives for a count
    // out of range.
    if (auto checked = core::check_rule(rule); !checked) return core::unexpected(checked.error());
    return rule;
}

// Rules are counted from 1 for the reader: index 0 gives "rule 1: ...".
std::string rule_error(std::size_t index, const std::string& what) {
    return "rule " + std::to_string(index + 1) + ": " + what;
}

// Every rule of an array that can be read, and why the first that cannot
// could not (its number and field, or its id used before).
struct ReadRules {
    std::vector<AlertRule> rules;
    std::optional<std::string> first_error;
};

ReadRules read_rules(const Json& rules) {
    ReadRules read;
    std::set<std::string, std::less<>> ids;
    for (std::size_t index = 0; index < rules.size(); ++index) {
        auto rule = read_rule(rules[index]);
        // Only a rule that could be read claims its id, and the first to claim it is kept. With
        // rules a, a broken one, and a again, the result is the first a alone, and the error is
        // that of rule 2, not the repeated id of rule 3.
        if (rule && !ids.insert(rule->id).second) rule = core::unexpected("id " + rule->id + " is used twice");
        if (rule) {
            read.rules.push_back(std::move(*rule));
        } else if (!read.first_error) {
            read.first_error = rule_error(index, rule.error());
        }
    }
    return read;
}

// The ordered JSON type keeps members in the order they are set here, so equal rules give equal
// text.
OrderedJson rule_json(const AlertRule& rule) {
    OrderedJson out = OrderedJson::object();
    out["id"] = rule.id;
    out["symbol"] = rule.symbol;
    out["kind"] = core::alert_kind_name(rule.kind());
    out["enabled"] = rule.enabled;
    out["one_shot"] = rule.one_shot;
    // None is written as null, which RuleReader::whole reads back as none.
    const auto optional_whole = [](const auto& value) { return value ? OrderedJson(*value) : OrderedJson(); };
    std::visit(
        [&](const auto& condition) {
            using Condition = std::decay_t<decltype(condition)>;
            if constexpr (std::is_same_v<Condition, PriceCondition>) {
                out["level"] = condition.level;
                out["direction"] =
                    condition.direction == PriceCondition::Direction::AtOrAbove ? "at_or_above" : "at_or_below";
            } else if constexpr (std::is_same_v<Condition, PrintCondition>) {
                out["min_size"] = optional_whole(condition.min_size);
            } else if constexpr (std::is_same_v<Condition, RestingSizeCondition>) {
                out["min_size"] = condition.min_size;
                out["within_levels"] = condition.within_levels;
            } else if constexpr (std::is_same_v<Condition, SizePulledCondition>) {
                out["min_size"] = condition.min_size;
                out["within_levels"] = condition.within_levels;
                constexpr const char* kReports[] = {"pulled", "traded", "both"};
                out["report"] = kReports[static_cast<std::size_t>(condition.report)];
            } else if constexpr (std::is_same_v<Condition, LuldCondition>) {
                out["within_percent"] = condition.within_percent;
            } else {
                // The last branch takes whatever type is left, which is FeedCondition. A new
                // condition type needs a branch of its own before it.
                out["silent_seconds"] = optional_whole(condition.silent_seconds);
            }
        },
        rule.condition);
    return out;
}

// Moves the file aside and says why and where; the rules read are kept.
LoadedAlertRules set_aside(const std::filesystem::path& file, std::chrono::system_clock::time_point now,
                           const std::string& why, std::vector<AlertRule> rules) {
    const auto aside = unreadable_aside_name(file, now);
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    const std::string name = file.filename().string();
    if (error) {
        // The rename failed, so the file still stands under its name. Saving is barred (the first
        // false), because a write would replace what could not be read. No text is given, as in
        // the other result below.
        return LoadedAlertRules{std::move(rules),
                                "The alerts file " + name + " could not be read (" + why + ") nor moved aside (" +
                                    os_error(error).message +
                                    "); it is left as it is and rules are not saved until it is mended or moved",
                                false, false, std::nullopt};
    }
    return LoadedAlertRules{
        std::move(rules),
        "The alerts file " + name + " could not be read (" + why + "); it was moved to " + aside.filename().string(),
        true, false, std::nullopt};
}

ReloadedAlertRules taken(std::vector<AlertRule> rules, bool sound, std::string text) {
    ReloadedAlertRules reloaded;
    reloaded.outcome = ReloadedAlertRules::Outcome::Taken;
    reloaded.rules = std::move(rules);
    reloaded.sound = sound;
    reloaded.text = std::move(text);
    return reloaded;
}

}  // namespace

std::optional<std::filesystem::path> alert_rules_path() {
    const auto directory = config_directory();
    if (!directory) return std::nullopt;
    return *directory / "tessival-alerts.json";
}

// All or nothing: one bad rule fails the whole array, where parse_alert_rules hands back the
// readable rules along with the error.
core::Expected<std::vector<AlertRule>> alert_rules_from_json(const Json& rules) {
    if (!rules.is_array()) return core::unexpected("rules must be an array");
    auto read = read_rules(rules);
    if (read.first_error) return core::unexpected(std::move(*read.first_error));
    return std::move(read.rules);
}

Json alert_rules_json(const std::vector<AlertRule>& rules) {
    Json out = Json::array();
    // Converting to plain Json sorts the members by name; the order set in rule_json survives only
    // in alert_rules_text.
    for (const auto& rule : rules) out.push_back(Json(rule_json(rule)));
    return out;
}

std::string alert_rules_text(const std::vector<AlertRule>& rules, bool sound) {
    OrderedJson document = OrderedJson::object();
    document["version"] = kFormatVersion;
    document["sound"] = sound;
    document["rules"] = OrderedJson::array();
    for (const auto& rule : rules) document["rules"].push_back(rule_json(rule));
    // Text that is not valid UTF-8 would make dump throw; with this handler the bad bytes are
    // written as replacement characters.
    return document.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

ParsedAlertRules parse_alert_rules(std::string_view content) {
    // JSON has no raw NUL, and the parser could take one for the end of the text.
    if (content.find('\0') != std::string_view::npos) return {{}, false, "not a JSON object"};
    // The parser keeps the last of two equal keys in an object: a repeat
    // would lose a value on the next save, so it makes the file unreadable too.
    std::vector<std::set<std::string, std::less<>>> open_objects;
    bool repeated_key = false;
    // Each open object has its own set of keys on the stack, so "id" in two rules is no repeat,
    // while {"id": "a", "id": "b"} is. The start of an object comes before its keys, so back() has
    // a set to use. Returning true keeps every value in the document.
    const auto note_keys = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
        if (event == Json::parse_event_t::object_end) open_objects.pop_back();
        if (event == Json::parse_event_t::key && !open_objects.back().insert(parsed.get<std::string>()).second) {
            repeated_key = true;
        }
        return true;
    };
    // Without exceptions, a syntax error gives a discarded value, which the next line turns into
    // an error.
    const Json document = Json::parse(content, note_keys, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return {{}, false, "not a JSON object"};
    const auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer() || *version != kFormatVersion) {
        return {{}, false, "version must be 1"};
    }
    const auto rules = document.find("rules");
    if (rules == document.end() || !rules->is_array()) return {{}, false, "rules must be an array"};
    // Every rule that can be read is kept; the first that cannot is reported.
    auto read = read_rules(*rules);
    if (read.first_error) return {std::move(read.rules), false, std::move(read.first_error)};
    // Looked at only after the rules are read, so that they are returned with the error. A bad
    // rule is reported ahead of a repeated key, and that ahead of a bad sound value.
    if (repeated_key) return {std::move(read.rules), false, "a key is repeated in an object"};
    const auto sound = document.find("sound");
    // Missing or null sound means off and is no error; any other value that is not a boolean makes
    // the file unreadable.
    const bool sound_given = sound != document.end() && !sound->is_null();
    if (sound_given && !sound->is_boolean()) return {std::move(read.rules), false, "sound must be true or false"};
    return {std::move(read.rules), sound_given && sound->get<bool>(), std::nullopt};
}

LoadedAlertRules load_alert_rules(const std::filesystem::path& file, std::chrono::system_clock::time_point now) {
    std::error_code ignored;
    // The link itself is looked at, not its target: a link that leads nowhere counts as present,
    // so reading it fails and it is set aside, rather than passing for no file.
    if (std::filesystem::symlink_status(file, ignored).type() == std::filesystem::file_type::not_found) return {};
    auto content = read_whole_file(file);
    // errno is taken at once, before another call can change it.
    if (!content) return set_aside(file, now, os_error(errno).message, {});
    ParsedAlertRules parsed = parse_alert_rules(*content);
    if (parsed.error) return set_aside(file, now, *parsed.error, std::move(parsed.rules));
    return LoadedAlertRules{std::move(parsed.rules), std::nullopt, true, parsed.sound, std::move(*content)};
}

core::Expected<MergedAlertRules> merge_alert_rules(const std::filesystem::path& file, const AlertRulesChange& change,
                                                   const std::vector<AlertRule>& known_rules, bool known_sound,
                                                   std::chrono::system_clock::time_point now) {
    // Filled in by the callback below through a reference, and returned even when the text needed
    // no writing.
    MergedAlertRules merged;
    const auto merge = [&]() -> core::Expected<std::optional<std::string>> {
        // The file as it stands; the window's own rules where there is none to read.
        LoadedAlertRules loaded = load_alert_rules(file, now);
        // Comes before anything is merged: a file that could be neither read nor moved must not be
        // written over.
        if (!loaded.may_save) return core::unexpected(loaded.problem.value_or("the alerts file may not be written"));
        // Kept although the merge goes on, so that the caller can tell of a file that was moved
        // aside.
        merged.problem = std::move(loaded.problem);
        const bool read = loaded.text.has_value();
        merged.rules = apply_alert_rules_change(read ? loaded.rules : known_rules, change);
        // A change that leaves sound unset keeps the file's value: file true, known false, no
        // change gives true. Without a file read, it gives false.
        merged.sound = change.sound.value_or(read ? loaded.sound : known_sound);
        merged.text = alert_rules_text(merged.rules, merged.sound);
        // None means the file already holds exactly this text. Where no file was read, loaded.text
        // is empty and equals no text, so the merged text is returned.
        if (loaded.text == merged.text) return std::optional<std::string>();
        return std::optional<std::string>(merged.text);
    };
    if (auto written = merge_user_file(file, merge); !written) return core::unexpected(written.error());
    return merged;
}

ReloadedAlertRules reload_alert_rules(const std::filesystem::path& file, const std::string& known_text,
                                      std::chrono::system_clock::time_point now) {
    // No file is no news (and no lock file is made for it).
    const auto missing = [&file] {
        std::error_code ignored;
        return std::filesystem::symlink_status(file, ignored).type() == std::filesystem::file_type::not_found;
    };
    if (missing()) return {};
    // Lives outside the block so that the shared lock can end with the block; still held, it could
    // stand in the way of the exclusive one taken below.
    std::optional<std::string> content;
    {
        // Read whole between two writers.
        auto reading = UserFileLock::take(file, FileLockMode::Shared);
        // Asked again under the lock, since the file may have gone while waiting for it. A lock
        // that cannot be had counts as no news too.
        if (!reading || missing()) return {};
        content = read_whole_file(file);
    }
    if (content == known_text) return {};
    if (content) {
        ParsedAlertRules parsed = parse_alert_rules(*content);
        if (!parsed.error) {
            return taken(std::move(parsed.rules), parsed.sound, std::move(*content));
        }
    }
    // Unreadable: moved aside under the exclusive lock, by the first window
    // that finds it so; the others then find no file, or a good one.
    auto setting_aside = UserFileLock::take(file, FileLockMode::Exclusive);
    if (!setting_aside) return {};
    // Read afresh rather than judged by the content from before: between the two locks another
    // window may have moved the file or written a good one.
    LoadedAlertRules loaded = load_alert_rules(file, now);
    if (loaded.problem) {
        ReloadedAlertRules unreadable;
        unreadable.outcome = ReloadedAlertRules::Outcome::Unreadable;
        unreadable.problem = std::move(loaded.problem);
        unreadable.may_save = loaded.may_save;
        return unreadable;
    }
    // No text means the file has gone by now; the known text means there is nothing new to take.
    if (!loaded.text || loaded.text == known_text) return {};
    return taken(std::move(loaded.rules), loaded.sound, std::move(*loaded.text));
}

// Writes just the rules given, without looking at what the file holds; merge_alert_rules is the
// way to keep changes made there by others.
core::Status save_alert_rules(const std::filesystem::path& file, const std::vector<AlertRule>& rules, bool sound) {
    return write_user_file(file, alert_rules_text(rules, sound));
}

}  // namespace tessival::app
