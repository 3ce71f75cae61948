/*
 * Gives each log target its own logger, all writing to one shared fan-out sink, so a sink attached
 * there sees the records of every target. The console and the capturing sink use the same line
 * formatter, which pads the level name and escapes control characters. Messages sent through
 * write_log are also cut to a length first. install_logger adds the console and may succeed only
 * once per process.
 */
#include "tessival/core/logging.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace tessival::core {
namespace {

// Set on each logger that the hub makes, so records below info are dropped before they reach a
// sink.
constexpr spdlog::level::level_enum kWrittenLevel = spdlog::level::info;

// "%*" is our flag for the right-aligned level name, "%&" for the message
// with its control characters escaped; "%^" and "%$" bound the coloured part;
// "%n" is the target.
constexpr char kLevelFlag = '*';
constexpr char kMessageFlag = '&';
constexpr auto kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %&";

// Names are padded to five characters so that the targets line up. Critical shares ERROR, and
// values that are no real level give an empty text.
std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return " INFO";
        case spdlog::level::warn:
            return " WARN";
        case spdlog::level::err:
        case spdlog::level::critical:
            return "ERROR";
        case spdlog::level::off:
        case spdlog::level::n_levels:
            break;
    }
    return "";
}

class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }

    // spdlog clones a formatter together with its custom flags, so each flag must be able to copy
    // itself. This one has no state to carry over.
    [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

// The message, escaped but never cut: whatever way a record came, its line
// stays one line.
class EscapedMessageFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view message(msg.payload.data(), msg.payload.size());
        std::string escaped;
        escaped.reserve(message.size());
        // A message from write_log has been escaped already. The second pass leaves it as it is,
        // because escapes consist of printable characters only.
        append_log_text(escaped, message, kLogTextUncut);
        dest.append(escaped.data(), escaped.data() + escaped.size());
    }

    [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<EscapedMessageFlag>();
    }
};

std::unique_ptr<spdlog::formatter> make_line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    formatter->add_flag<LevelNameFlag>(kLevelFlag);
    // The flags must be added before the pattern is set, since set_pattern compiles the pattern
    // with the flags known at that moment.
    formatter->add_flag<EscapedMessageFlag>(kMessageFlag).set_pattern(kPattern);
    return formatter;
}

// Together with std::equal_to<>, lets the logger map be searched by string_view without building a
// string for each lookup.
struct TransparentStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// The loggers of all targets and the sink they share. Never destroyed: tasks
// may still log while the process exits.
class LogHub {
public:
    static LogHub& instance() {
        // The static initialiser runs once even when several threads arrive together. The object
        // is deliberately left allocated at exit.
        static auto* const hub = new LogHub;
        return *hub;
    }

    std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
        // Lookup and creation share one lock, so two threads asking for a new target get the same
        // logger.
        const std::lock_guard lock(mutex_);
        if (const auto found = loggers_.find(target); found != loggers_.end()) return found->second;
        auto logger = std::make_shared<spdlog::logger>(std::string(target), fanout_);
        logger->set_level(kWrittenLevel);
        loggers_.emplace(std::string(target), logger);
        return logger;
    }

    // Sinks can come and go while others log: the fan-out has a lock of its own, so mutex_ guards
    // only the map. Loggers made earlier see the change too, as they all hold this same sink.
    void attach(std::shared_ptr<spdlog::sinks::sink> sink) { fanout_->add_sink(std::move(sink)); }
    void detach(const std::shared_ptr<spdlog::sinks::sink>& sink) { fanout_->remove_sink(sink); }

    // True for the first caller only.
    bool claim_installation() noexcept { return !installed_.exchange(true); }

private:
    LogHub() = default;

    std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout_ = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>, TransparentStringHash, std::equal_to<>> loggers_;
    std::atomic<bool> installed_{false};
};

}  // namespace

LogColours log_colours_from_environment() {
    const char* no_color = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as not set; any other value, even "0", turns colours off.
    return no_color != nullptr && *no_color != '\0' ? LogColours::Off : LogColours::On;
}

std::shared_ptr<spdlog::sinks::sink> make_console_sink(std::FILE* target_file, LogColours colours) {
    using ConsoleSink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
    // Colour depends on the caller's choice alone, not on whether the output is a terminal, so
    // redirected output also gets the colour codes.
    const auto mode = colours == LogColours::On ? spdlog::color_mode::always : spdlog::color_mode::never;
    auto sink = std::make_shared<ConsoleSink>(target_file, mode);
    sink->set_formatter(make_line_formatter());
    sink->set_color(spdlog::level::trace, sink->magenta);
    sink->set_color(spdlog::level::debug, sink->blue);
    sink->set_color(spdlog::level::info, sink->green);
    sink->set_color(spdlog::level::warn, sink->yellow);
    sink->set_color(spdlog::level::err, sink->red);
    sink->set_color(spdlog::level::critical, sink->red);
    return sink;
}

void install_logger() {
    auto& hub = LogHub::instance();
    // Claimed before the console is attached. A second call therefore throws without adding
    // another console sink, which would print each line twice.
    if (!hub.claim_installation()) throw std::runtime_error("Unable to install global subscriber");
    hub.attach(make_console_sink(stdout, log_colours_from_environment()));
    // Calls to spdlog's free functions, which name no target, now go through the hub under this
    // one.
    spdlog::set_default_logger(hub.logger_for(log_target::gui));
}

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) { return LogHub::instance().logger_for(target); }

void write_log(spdlog::level::level_enum level, std::string_view target, std::string_view message) {
    // Tested first so that a disabled level costs no escaping or copying.
    if (!log_enabled(level)) return;
    const std::string shown = log_text(message);
    // Passed as finished text, not as a format string, so braces in a message are not taken for
    // placeholders.
    logger_for(target)->log(level, spdlog::string_view_t(shown.data(), shown.size()));
}

// Attached for exactly the lifetime of this object. The destructor needs the same pointer to find
// the sink again, so sink_ must not change.
ScopedLogSink::ScopedLogSink(std::shared_ptr<spdlog::sinks::sink> sink) : sink_(std::move(sink)) {
    LogHub::instance().attach(sink_);
}

ScopedLogSink::~ScopedLogSink() { LogHub::instance().detach(sink_); }

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Replaces the base sink's default formatter, so captured lines read like console lines
    // without the colours.
    Sink() { set_formatter_(make_line_formatter()); }

    [[nodiscard]] std::vector<std::string> lines() {
        // The base sink holds this same mutex while it calls sink_it_, so the copy is never taken
        // in the middle of a write.
        const std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string line(formatted.data(), formatted.size());
        // The formatter ends each line with a newline, which the recorded text leaves out.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines_.push_back(std::move(line));
    }

    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// Relies on sink_ being declared before attached_ in the class, since members are initialised in
// that order.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), attached_(sink_) {}

LogCapture::~LogCapture() = default;

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

bool LogCapture::contains(std::string_view text) const {
    // Searches a copy of the whole formatted lines, so time, level and target can match as well as
    // the message. Text spread over two records is not found.
    const auto recorded = lines();
    return std::any_of(recorded.begin(), recorded.end(),
                       [text](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace tessival::core
