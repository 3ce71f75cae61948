// tessival-notification-recorder ADDRESS: the tests' notification service
// as a program, for the journeys that run the real window.
//
// On the bus at ADDRESS it takes org.freedesktop.Notifications, prints
// "ready" once it has, then one JSON object per line for every notification
// it is sent. It reads commands from standard input, one per line:
//   token ID TOKEN   sends ActivationToken(ID, TOKEN)
//   action ID KEY    sends ActionInvoked(ID, KEY)
// and ends when standard input closes (or on a signal).
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "notification_recorder.hpp"

namespace {

using tessival::shell::testing::NotificationRecorder;
using tessival::shell::testing::RecordedNotification;

void print_line(const std::string& line) { std::cout << line << '\n' << std::flush; }

nlohmann::json as_json(const RecordedNotification& notification) {
    nlohmann::json hints = nlohmann::json::object();
    for (const auto& [name, text] : notification.hints) hints[name] = text;
    return {
        {"id", notification.id},
        {"app_name", notification.app_name},
        {"replaces_id", notification.replaces_id},
        {"app_icon", notification.app_icon},
        {"summary", notification.summary},
        {"body", notification.body},
        {"actions", notification.actions},
        {"urgency", notification.urgency ? nlohmann::json(*notification.urgency) : nlohmann::json(nullptr)},
        {"desktop_entry",
         notification.desktop_entry ? nlohmann::json(*notification.desktop_entry) : nlohmann::json(nullptr)},
        {"hints", hints},
        {"expire_timeout", notification.expire_timeout},
    };
}

struct Program {
    std::unique_ptr<NotificationRecorder> recorder;
    GDataInputStream* input = nullptr;
    GMainLoop* loop = nullptr;
};

// One command line; a wrong one is reported on standard error and skipped.
void run_command(Program& program, std::string_view line) {
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) {
        std::cerr << "commands: token ID TOKEN | action ID KEY\n";
        return;
    }
    const std::string_view verb = line.substr(0, first);
    const std::string_view id_text = line.substr(first + 1, second - first - 1);
    const std::string argument(line.substr(second + 1));
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    if (error != std::errc{} || end != id_text.data() + id_text.size()) {
        std::cerr << "not a notification id: " << id_text << '\n';
        return;
    }
    tessival::core::Status sent = tessival::core::ok();
    if (verb == "token") {
        sent = program.recorder->send_activation_token(id, argument);
    } else if (verb == "action") {
        sent = program.recorder->invoke_action(id, argument);
    } else {
        std::cerr << "unknown command: " << verb << '\n';
        return;
    }
    if (!sent) std::cerr << sent.error() << '\n';
}

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto& program = *static_cast<Program*>(data);
    gsize length = 0;
    gchar* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    if (line == nullptr) {  // end of input, or unreadable
        g_main_loop_quit(program.loop);
        return;
    }
    run_command(program, std::string_view(line, length));
    g_free(line);
    g_data_input_stream_read_line_async(program.input, G_PRIORITY_DEFAULT, nullptr, on_line, &program);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tessival-notification-recorder ADDRESS\n";
        return 2;
    }
    Program program;
    auto started = NotificationRecorder::start(
        argv[1], [](const RecordedNotification& notification) { print_line(as_json(notification).dump()); });
    if (!started) {
        std::cerr << started.error() << '\n';
        return 1;
    }
    program.recorder = std::move(started.value());
    print_line("ready");

    program.loop = g_main_loop_new(nullptr, FALSE);
    GInputStream* standard_input = g_unix_input_stream_new(0, FALSE);
    program.input = g_data_input_stream_new(standard_input);
    g_object_unref(standard_input);
    g_data_input_stream_read_line_async(program.input, G_PRIORITY_DEFAULT, nullptr, on_line, &program);
    g_main_loop_run(program.loop);
    g_object_unref(program.input);
    g_main_loop_unref(program.loop);
    return 0;
}
