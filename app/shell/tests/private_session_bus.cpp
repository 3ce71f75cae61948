#include "private_session_bus.hpp"

#include <csignal>
#include <string>
#include <utility>

namespace tessival::shell::testing {

core::Expected<std::unique_ptr<PrivateSessionBus>> PrivateSessionBus::start() {
    GError* error = nullptr;
    GSubprocess* daemon = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE), &error,
        "dbus-daemon", "--config-file=" TESSIVAL_SESSION_BUS_CONFIG, "--nofork", "--print-address=1", nullptr);
    if (daemon == nullptr) {
        std::string message = "cannot start dbus-daemon: ";
        message += error->message;
        g_error_free(error);
        return core::unexpected(std::move(message));
    }
    // The address comes on a line of its own once the daemon listens,
    // after what it says on standard error (it says why, when it fails and
    // ends its output).
    GDataInputStream* output = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon));
    // The pipe stays open: a daemon that writes to a closed one ends.
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(output), FALSE);
    std::string address;
    std::string said;
    while (address.empty()) {
        gchar* line = g_data_input_stream_read_line_utf8(output, nullptr, nullptr, nullptr);
        if (line == nullptr) break;
        const std::string text(line);
        g_free(line);
        if (text.starts_with("unix:")) {
            address = text;
        } else {
            said += text;
            said += '\n';
        }
    }
    g_object_unref(output);
    std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus(daemon, address));
    if (address.empty()) return core::unexpected("dbus-daemon gave no address; it said:\n" + said);
    return bus;
}

PrivateSessionBus::~PrivateSessionBus() {
    g_subprocess_send_signal(daemon_, SIGTERM);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
}

}  // namespace tessival::shell::testing
