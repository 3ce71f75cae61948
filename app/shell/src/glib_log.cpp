/*
 * Sends the messages of GLib, and of libraries that log through it, to the program's own logger.
 * route_glib_log_to_logger() installs write_to_logger(), which takes the level from the message's
 * flags and the target from its domain.
 */
#include "tessival/shell/glib_log.hpp"

#include <mutex>

#include "tessival/core/logging.hpp"

namespace tessival::shell {

namespace {

std::string_view field_text(const GLogField& field) {
    const char* text = static_cast<const char*>(field.value);
    if (text == nullptr) return {};
    // A negative length marks a NUL-terminated string; otherwise the text may have no terminator.
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_logger(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    const spdlog::level::level_enum level = log_level_for(flags);
    // Reported as handled although nothing is written, so that GLib doesn't fall back to its own
    // output.
    if (!core::log_enabled(level)) return G_LOG_WRITER_HANDLED;
    std::string_view message;
    const char* domain = nullptr;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (key == "MESSAGE") message = field_text(fields[i]);
        if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    }
    core::write_log(level, log_target_for(domain), message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

// Tests single bits from the most severe down, so extra flags don't matter: a warning also marked
// fatal is still warn. Info and debug messages both become debug.
spdlog::level::level_enum log_level_for(GLogLevelFlags flags) {
    if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return spdlog::level::err;
    if ((flags & G_LOG_LEVEL_WARNING) != 0) return spdlog::level::warn;
    if ((flags & G_LOG_LEVEL_MESSAGE) != 0) return spdlog::level::info;
    return spdlog::level::debug;
}

std::string_view log_target_for(const char* domain) {
    if (domain == nullptr || *domain == '\0') return "glib";
    return domain;
}

void route_glib_log_to_logger() {
    // GLib allows the writer to be set once per process.
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(write_to_logger, nullptr, nullptr); });
}

}  // namespace tessival::shell
