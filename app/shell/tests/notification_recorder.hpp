// A desktop notification service for tests: owns the name
// org.freedesktop.Notifications on a bus, records every Notify call (ids
// count from 1), and sends the service's signals when told to, the way a
// desktop does when the trader clicks a notification (ActivationToken, then
// ActionInvoked). Told to refuse, it answers Notify with an error and only
// counts the call.
//
// The interface is declared by its introspection data, so GDBus refuses a
// call whose arguments do not have the types the notification service
// takes: such a call is never recorded. The connection and the name are
// set up synchronously by start(); calls are then answered on the
// thread-default main context of the thread that started it, while that
// context is iterated.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessival/core/expected.hpp"

namespace tessival::shell::testing {

struct RecordedNotification {
    std::uint32_t id = 0;
    std::string sender;  // the caller's unique bus name
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::optional<std::uint8_t> urgency;
    std::optional<std::string> desktop_entry;
    std::map<std::string, std::string> hints;  // every hint, as GVariant text with its type ("byte 0x01")
    std::int32_t expire_timeout = 0;
};

class NotificationRecorder {
public:
    using Recorded = std::function<void(const RecordedNotification&)>;

    // Connects to the bus at `address` and takes the service's name;
    // `recorded` is told of every notification as it arrives.
    static core::Expected<std::unique_ptr<NotificationRecorder>> start(const std::string& address,
                                                                       Recorded recorded = {});
    ~NotificationRecorder();
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    [[nodiscard]] const std::vector<RecordedNotification>& notifications() const { return notifications_; }
    [[nodiscard]] std::size_t refused() const { return refused_; }

    // From now on, Notify is answered with org.freedesktop.DBus.Error.Failed.
    void refuse_notifications(bool refuse) { refusing_ = refuse; }

    // The service's signals, to every listener on the bus.
    core::Status send_activation_token(std::uint32_t id, const std::string& token);
    core::Status invoke_action(std::uint32_t id, const std::string& action_key);

    // Called by GDBus for each method call on the service's object.
    void answer(GDBusMethodInvocation* invocation, const char* method, GVariant* parameters);

private:
    explicit NotificationRecorder(GDBusConnection* connection, Recorded recorded);
    core::Status emit(const char* signal, GVariant* parameters);

    GDBusConnection* connection_;
    guint registration_ = 0;
    Recorded recorded_;
    std::vector<RecordedNotification> notifications_;
    std::uint32_t next_id_ = 1;
    bool refusing_ = false;
    std::size_t refused_ = 0;
};

}  // namespace tessival::shell::testing
