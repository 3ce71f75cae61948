// The trader's desktop notifications: each notice goes to the desktop's
// notification service (org.freedesktop.Notifications on the session bus,
// through GIO's GDBus), and a click on one of them calls `activated`.
//
// A DesktopNotifier belongs to the GTK thread: show() is called there, the
// callback runs there, and every bus call is asynchronous, so the thread
// never waits on the bus. The connection is made on the first notice and
// kept; notices shown while it is being made are sent once it is there. A
// notice is a notification with a "Show" action ("default", what a click
// on the notification invokes), normal urgency and the desktop entry's
// name and icon; the service decides how long it stays.
//
// A click counts when the service reports the "default" action of one of
// the last kRememberedNotifications notices sent; the activation token the
// service may hand over just before (so that the desktop lets the window
// take the focus) is passed to the callback, or "" without one.
//
// Without a session bus or without a notification service the notices go
// nowhere but the page: the first failure is logged as one WARN for the
// life of the notifier (the program has one), never reported further. A
// bus that cannot be reached is not tried again; a missing service is
// asked again with the next notice, so one that starts later is used. A
// connection the bus closes is replaced on the next notice.
//
// Costs: one D-Bus method call per notice; one signal subscription on the
// connection; a few dozen ids remembered.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tessival::shell {

// Where the notifications go: the user's session bus, or (in tests) the
// bus at a D-Bus address.
struct NotificationBus {
    std::string address;  // empty: the session bus

    static NotificationBus session() { return NotificationBus{}; }
    static NotificationBus at(std::string address) { return NotificationBus{std::move(address)}; }
};

inline constexpr std::size_t kRememberedNotifications = 32;

struct NotifierState;

// The log line that says there is nowhere to send notifications.
inline constexpr std::string_view kNoNotificationServiceWarning =
    "No desktop notification service: alerts show in the window only";

class DesktopNotifier {
public:
    // Called on the GTK thread when the trader clicks one of our notifications.
    using Activated = std::function<void(std::string_view activation_token)>;

    explicit DesktopNotifier(Activated activated, NotificationBus bus = NotificationBus::session());
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Sends a notification with this summary and body; returns at once.
    void show(std::string_view summary, std::string_view body);

private:
    // Shared with the bus calls in flight, which hold it weakly: a reply
    // that comes after the notifier is gone finds nothing to update.
    std::shared_ptr<NotifierState> state_;
};

}  // namespace tessival::shell
