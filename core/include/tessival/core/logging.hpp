// The process-wide log: one line per record on standard output.
//
// A line reads "<UTC timestamp> <LEVEL> <target>: <message>", for example
// "2026-12-15T04:05:06.123456Z  INFO tessival_gui: Starting Tessival GUI (GTK)";
// the level is right-aligned in five characters and coloured unless NO_COLOR
// is set to a non-empty value. Only INFO, WARN and ERROR are written; the
// level is fixed.
//
// A target is the module that logs. Each target has its own spdlog logger,
// created on first use and kept for the life of the process; every logger
// writes to one shared fan-out sink, so a sink added there (standard output
// at install_logger, a LogCapture in tests) sees the records of all targets.
// Records below INFO are dropped before the target is even looked up; a
// written record costs one lookup under a mutex plus the formatting.
//
// A log line is always one line. Every string argument of a record (a URL,
// a symbol, the relay's texts, error descriptions, file names) is written as
// log_text() gives it (log_text.hpp): control characters escaped, cut after
// kLogTextLimit characters with its full length. The line format escapes the
// message as a whole too, so records that arrive already formatted (GLib's,
// those logged through spdlog directly) stay on their line as well.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "tessival/core/log_text.hpp"

namespace tessival::core {

// The modules that log.
namespace log_target {
inline constexpr std::string_view gui = "tessival_gui";
inline constexpr std::string_view ws_client = "tessival::ws_client";
}  // namespace log_target

// Whether log lines carry ANSI colour sequences.
enum class LogColours : bool { Off = false, On = true };

// On unless NO_COLOR is set to a non-empty value.
[[nodiscard]] LogColours log_colours_from_environment();

// Starts writing the log to standard output, coloured as the environment
// says, and makes the application's logger spdlog's default logger so that
// records of libraries logging through spdlog land in the same place.
// Throws std::runtime_error("Unable to install global subscriber") when the
// log is already installed; the caller treats that as fatal.
void install_logger();

// The writer install_logger attaches for standard output, here for any file.
[[nodiscard]] std::shared_ptr<spdlog::sinks::sink> make_console_sink(std::FILE* target_file, LogColours colours);

// Attaches a sink to the shared fan-out while it lives, so that it receives
// the records of every target.
class ScopedLogSink {
public:
    explicit ScopedLogSink(std::shared_ptr<spdlog::sinks::sink> sink);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    std::shared_ptr<spdlog::sinks::sink> sink_;
};

// The logger of one target, created on first use. Thread-safe.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

// Whether a record of this level is written at all.
[[nodiscard]] constexpr bool log_enabled(spdlog::level::level_enum level) noexcept {
    return level >= spdlog::level::info;
}

// Entry point for records that arrive already formatted, such as the ones
// other logging systems (GLib) hand over: the message is written as
// log_text() gives it.
void write_log(spdlog::level::level_enum level, std::string_view target, std::string_view message);

namespace log {

namespace detail {

// A string argument as a LogText, anything else as it is.
template <class T>
decltype(auto) loggable(T&& argument) {
    using Value = std::remove_cvref_t<T>;
    if constexpr (std::is_pointer_v<Value> && std::is_convertible_v<Value, std::string_view>) {
        return LogText{argument == nullptr ? std::string_view() : std::string_view(argument)};
    } else if constexpr (std::is_convertible_v<const Value&, std::string_view>) {
        return LogText{std::string_view(argument)};
    } else {
        return std::forward<T>(argument);
    }
}

template <class... Shown>
void write_formatted(spdlog::level::level_enum level, std::string_view target, fmt::string_view format,
                     const Shown&... shown) {
    spdlog::memory_buf_t message;
    fmt::vformat_to(fmt::appender(message), format, fmt::make_format_args(shown...));
    logger_for(target)->log(level, spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace detail

// One record of `target` at `level`; below INFO it is dropped before the
// target's logger is looked up. The format is checked against the arguments
// where it is written; the arguments are then formatted with every string
// among them made a LogText.
template <class... Args>
void write(spdlog::level::level_enum level, std::string_view target, spdlog::format_string_t<Args...> format,
           Args&&... args) {
    if (!log_enabled(level)) return;
    detail::write_formatted(level, target, fmt::string_view(format), detail::loggable(std::forward<Args>(args))...);
}

// The levels that are written, one helper each.
template <class... Args>
void info(std::string_view target, spdlog::format_string_t<Args...> format, Args&&... args) {
    write(spdlog::level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, spdlog::format_string_t<Args...> format, Args&&... args) {
    write(spdlog::level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, spdlog::format_string_t<Args...> format, Args&&... args) {
    write(spdlog::level::err, target, format, std::forward<Args>(args)...);
}

}  // namespace log

// Records every line written to the log while it lives, exactly as standard
// output would show it without colours and without the line end. Meant for
// tests: assert on log lines, or check that a secret never shows up.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines recorded so far, oldest first.
    [[nodiscard]] std::vector<std::string> lines() const;

    // Whether any recorded line contains `text`.
    [[nodiscard]] bool contains(std::string_view text) const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    ScopedLogSink attached_;
};

}  // namespace tessival::core
