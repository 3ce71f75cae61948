/*
 * Checks how GLib's log calls come out in the program's own log. A table runs single level flags
 * through the level mapping, a second test runs domains through the target mapping, and the last
 * one installs the routing and reads back what g_log and g_log_structured calls leave in a
 * capture.
 */
#include "tessival/shell/glib_log.hpp"

#include <gtest/gtest.h>

#include "tessival/core/logging.hpp"

namespace tessival::shell {
namespace {

struct LevelCase {
    GLogLevelFlags flags;
    spdlog::level::level_enum level;
};

class GlibLogLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(GlibLogLevel, MapsToTheLoggersLevel) { EXPECT_EQ(log_level_for(GetParam().flags), GetParam().level); }

// The second case carries the fatal flag beside the level, as GLib passes it for errors, so a
// mapping that compared the whole value instead of the level bits would miss it. GLib's INFO lands
// on debug; MESSAGE is the level that comes out as info.
INSTANTIATE_TEST_SUITE_P(Levels, GlibLogLevel,
                         testing::Values(LevelCase{G_LOG_LEVEL_ERROR, spdlog::level::err},
                                         LevelCase{static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL),
                                                   spdlog::level::err},
                                         LevelCase{G_LOG_LEVEL_CRITICAL, spdlog::level::err},
                                         LevelCase{G_LOG_LEVEL_WARNING, spdlog::level::warn},
                                         LevelCase{G_LOG_LEVEL_MESSAGE, spdlog::level::info},
                                         LevelCase{G_LOG_LEVEL_INFO, spdlog::level::debug},
                                         LevelCase{G_LOG_LEVEL_DEBUG, spdlog::level::debug}));

TEST(GlibLogTarget, IsTheDomainOrGlib) {
    EXPECT_EQ(log_target_for("Gtk"), "Gtk");
    EXPECT_EQ(log_target_for("GLib-GIO"), "GLib-GIO");
    // Code built without a G_LOG_DOMAIN logs with a null domain, so null and empty both need a
    // name to stand under.
    EXPECT_EQ(log_target_for(nullptr), "glib");
    EXPECT_EQ(log_target_for(""), "glib");
}

TEST(GlibLogRouting, WarningsReachTheLogAndDebugDoesNot) {
    route_glib_log_to_logger();
    core::LogCapture capture;
    g_log("Gtk", G_LOG_LEVEL_WARNING, "a widget is %s", "misplaced");
    g_log("Gtk", G_LOG_LEVEL_MESSAGE, "a message");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "a debug detail");
    // The structured call takes its format and arguments after the "MESSAGE" key, so it also shows
    // that formatting works outside plain g_log.
    g_log_structured("WebKit", G_LOG_LEVEL_CRITICAL, "MESSAGE", "assertion %s failed", "x");

    EXPECT_TRUE(capture.contains(" WARN Gtk: a widget is misplaced"));
    EXPECT_TRUE(capture.contains(" INFO Gtk: a message"));
    EXPECT_TRUE(capture.contains("ERROR WebKit: assertion x failed"));
    EXPECT_FALSE(capture.contains("a debug detail"));
}

}  // namespace
}  // namespace tessival::shell
