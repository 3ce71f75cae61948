// The notifier against a real bus: a dbus-daemon of the test's own, and the
// recording notification service on it (or no service, or no bus at all).
// Everything is asynchronous, so each step waits, iterating the main
// context, until what it expects has happened.
#include "tessival/shell/desktop_notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "notification_recorder.hpp"
#include "private_session_bus.hpp"
#include "tessival/core/logging.hpp"

namespace tessival::shell {
namespace {

using testing::NotificationRecorder;
using testing::PrivateSessionBus;

// Long enough for a loaded machine; a passing test waits only as long as it must.
constexpr std::chrono::seconds kWaitLimit{30};

gboolean keep_ticking(gpointer) { return G_SOURCE_CONTINUE; }

// Iterates the default main context (where the notifier and the recorder
// are served) until `condition` holds, for kWaitLimit at most.
bool pump_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // A wake-up every 10 ms, so that the deadline is seen while nothing arrives.
    const guint ticker = g_timeout_add(10, keep_ticking, nullptr);
    bool holds = condition();
    while (!holds && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        holds = condition();
    }
    g_source_remove(ticker);
    return holds;
}

std::size_t warnings_in(const core::LogCapture& capture) {
    const auto lines = capture.lines();
    return static_cast<std::size_t>(std::ranges::count_if(lines, [](const std::string& line) {
        return line.find(" WARN tessival_gui: ") != std::string::npos &&
               line.find(kNoNotificationServiceWarning) != std::string::npos;
    }));
}

std::vector<std::string> summaries(const NotificationRecorder& recorder) {
    std::vector<std::string> texts;
    for (const auto& notification : recorder.notifications()) texts.push_back(notification.summary);
    return texts;
}

class DesktopNotifierOnABus : public ::testing::Test {
protected:
    void SetUp() override {
        auto bus = PrivateSessionBus::start();
        ASSERT_TRUE(bus) << bus.error();
        bus_ = std::move(bus.value());
    }

    std::unique_ptr<NotificationRecorder> start_recorder() {
        auto recorder = NotificationRecorder::start(bus_->address());
        EXPECT_TRUE(recorder) << recorder.error();
        return recorder ? std::move(recorder.value()) : nullptr;
    }

    std::unique_ptr<DesktopNotifier> make_notifier() {
        return std::make_unique<DesktopNotifier>([this](std::string_view token) { activations_.emplace_back(token); },
                                                 NotificationBus::at(bus_->address()));
    }

    // Whether a connection with this unique name is still on the bus.
    bool on_the_bus(const std::string& unique_name) {
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            bus_->address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return false;
        }
        GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", unique_name.c_str()), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        return owned == TRUE;
    }

    std::unique_ptr<PrivateSessionBus> bus_;
    std::vector<std::string> activations_;
};

TEST_F(DesktopNotifierOnABus, EachNoticeReachesTheServiceAsANotificationWithAShowAction) {
    core::LogCapture capture;
    const auto recorder = start_recorder();
    ASSERT_NE(recorder, nullptr);
    const auto notifier = make_notifier();

    // The second is shown while the connection is still being made.
    notifier->show("AAA 30.20 ≥ 30.20", "price alert · 09:41:07");
    notifier->show("AAA 30.21 ≥ 30.20", "price alert · 09:41:17 · ×2");
    ASSERT_TRUE(pump_until([&] { return recorder->notifications().size() == 2; }));
    // Then over the connection made.
    notifier->show("AAA feed reconnecting", "feed alert · 09:42:00");
    ASSERT_TRUE(pump_until([&] { return recorder->notifications().size() == 3; }));

    const auto& first = recorder->notifications()[0];
    EXPECT_EQ(first.app_name, "Tessival");
    EXPECT_EQ(first.replaces_id, 0U);
    EXPECT_EQ(first.app_icon, "com.vellmarch.tessival");
    EXPECT_EQ(first.summary, "AAA 30.20 ≥ 30.20");
    EXPECT_EQ(first.body, "price alert · 09:41:07");
    EXPECT_EQ(first.actions, (std::vector<std::string>{"default", "Show"}));
    EXPECT_EQ(first.urgency, std::optional<std::uint8_t>(1));
    EXPECT_EQ(first.desktop_entry, std::optional<std::string>("com.vellmarch.tessival"));
    EXPECT_EQ(first.hints.size(), 2U);
    EXPECT_EQ(first.expire_timeout, -1);

    EXPECT_EQ(summaries(*recorder),
              (std::vector<std::string>{"AAA 30.20 ≥ 30.20", "AAA 30.21 ≥ 30.20", "AAA feed reconnecting"}));
    EXPECT_EQ(recorder->notifications()[1].body, "price alert · 09:41:17 · ×2");
    EXPECT_EQ(recorder->notifications()[2].body, "feed alert · 09:42:00");
    EXPECT_EQ(recorder->notifications()[2].sender, first.sender) << "one connection, kept";
    EXPECT_EQ(warnings_in(capture), 0U);
}

TEST_F(DesktopNotifierOnABus, TextThatIsNotUtf8IsRepairedInsteadOfRefused) {
    const auto recorder = start_recorder();
    ASSERT_NE(recorder, nullptr);
    const auto notifier = make_notifier();

    notifier->show("AAA \xff 30.20", "price alert");
    ASSERT_TRUE(pump_until([&] { return recorder->notifications().size() == 1; }));
    EXPECT_EQ(recorder->notifications()[0].summary, "AAA \xef\xbf\xbd 30.20");
}

TEST_F(DesktopNotifierOnABus, OnlyTheDefaultActionOfOneOfOursCallsBackWithTheTokenSentBeforeIt) {
    const auto recorder = start_recorder();
    ASSERT_NE(recorder, nullptr);
    const auto notifier = make_notifier();
    notifier->show("AAA 30.20 ≥ 30.20", "price alert · 09:41:07");
    ASSERT_TRUE(pump_until([&] { return recorder->notifications().size() == 1; }));
    const std::uint32_t ours = recorder->notifications()[0].id;

    // Signals arrive in the order they are sent: the first two are passed
    // over before the third calls back.
    ASSERT_TRUE(recorder->invoke_action(ours + 1, "default"));
    ASSERT_TRUE(recorder->invoke_action(ours, "snooze"));
    ASSERT_TRUE(recorder->send_activation_token(ours, "token-1"));
    ASSERT_TRUE(recorder->invoke_action(ours, "default"));
    ASSERT_TRUE(pump_until([&] { return !activations_.empty(); }));
    EXPECT_EQ(activations_, (std::vector<std::string>{"token-1"}));

    // A token is used once; a service that sends none gives "".
    ASSERT_TRUE(recorder->invoke_action(ours, "default"));
    ASSERT_TRUE(pump_until([&] { return activations_.size() == 2; }));
    EXPECT_EQ(activations_[1], "");
}

TEST_F(DesktopNotifierOnABus, WithoutAServiceOneWarningThenAServiceThatStartsLaterIsUsed) {
    core::LogCapture capture;
    const auto notifier = make_notifier();

    notifier->show("first", "price alert · 09:41:07");
    ASSERT_TRUE(pump_until([&] { return warnings_in(capture) == 1; }));
    notifier->show("second", "price alert · 09:41:17");

    const auto recorder = start_recorder();
    ASSERT_NE(recorder, nullptr);
    notifier->show("third", "price alert · 09:41:27");
    ASSERT_TRUE(pump_until(
        [&] { return !recorder->notifications().empty() && recorder->notifications().back().summary == "third"; }));
    // The answer to "second" (refused, or taken if the service was up first)
    // came before the one to "third", and so before this signal's callback.
    ASSERT_TRUE(recorder->invoke_action(recorder->notifications().back().id, "default"));
    ASSERT_TRUE(pump_until([&] { return activations_.size() == 1; }));

    EXPECT_EQ(warnings_in(capture), 1U);
    EXPECT_TRUE(capture.contains("org.freedesktop.DBus.Error.ServiceUnknown")) << "the warning names the reason";
    const auto texts = summaries(*recorder);
    EXPECT_EQ(std::ranges::count(texts, "first"), 0);
    EXPECT_EQ(texts.back(), "third");
}

TEST_F(DesktopNotifierOnABus, AServiceThatRefusesIsWarnedAboutOnce) {
    core::LogCapture capture;
    const auto recorder = start_recorder();
    ASSERT_NE(recorder, nullptr);
    recorder->refuse_notifications(true);
    const auto notifier = make_notifier();

    notifier->show("first", "price alert · 09:41:07");
    notifier->show("second", "price alert · 09:41:17");
    ASSERT_TRUE(pump_until([&] { return recorder->refused() == 2; }));
    recorder->refuse_notifications(false);
    notifier->show("third", "price alert · 09:41:27");
    ASSERT_TRUE(pump_until([&] { return recorder->notifications().size() == 1; }));
    // The refusals were answered before "third" was, and so reached the
    // notifier before this signal.
    ASSERT_TRUE(recorder->invoke_action(recorder->notifications()[0].id, "default"));
    ASSERT_TRUE(pump_until([&] { return activations_.size() == 1; }));

    EXPECT_EQ(warnings_in(capture), 1U);
    EXPECT_TRUE(capture.contains("told to refuse notifications")) << "the warning names the reason";
}

TEST_F(DesktopNotifierOnABus, AnAnswerThatComesAfterTheNotifierIsGoneIsDropped) {
    const auto recorder = start_recorder();
    ASSERT_NE(recorder, nullptr);
    auto notifier = make_notifier();
    notifier->show("first", "price alert · 09:41:07");
    ASSERT_TRUE(pump_until([&] { return recorder->notifications().size() == 1; }));
    const std::string connection = recorder->notifications()[0].sender;

    notifier->show("second", "price alert · 09:41:17");
    notifier.reset();
    ASSERT_TRUE(pump_until([&] { return recorder->notifications().size() == 2; }));
    // The call in flight holds the connection: it leaves the bus once the
    // answer has been handed to its callback, which finds no notifier.
    EXPECT_TRUE(pump_until([&] { return !on_the_bus(connection); }));
    EXPECT_TRUE(activations_.empty());
}

TEST(DesktopNotifierWithoutABus, OneWarningAndTheBusIsNotTriedAgain) {
    core::LogCapture capture;
    DesktopNotifier notifier([](std::string_view) {}, NotificationBus::at("unix:path=/nonexistent/tessival-bus"));

    notifier.show("first", "price alert · 09:41:07");
    ASSERT_TRUE(pump_until([&] { return warnings_in(capture) == 1; }));
    // Nothing is tried, so nothing is waited for.
    notifier.show("second", "price alert · 09:41:17");
    notifier.show("third", "price alert · 09:41:27");
    while (g_main_context_iteration(nullptr, FALSE) == TRUE) {
    }
    EXPECT_EQ(warnings_in(capture), 1U);
    EXPECT_TRUE(capture.contains("(Could not connect: ")) << "the warning names the reason";
}

}  // namespace
}  // namespace tessival::shell
