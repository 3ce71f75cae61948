/*
 * Sends desktop notifications to the session's notification service over D-Bus and reports clicks
 * on them. A notice goes out at once on a live connection; otherwise it waits while the bus is
 * connected asynchronously, and on_connected sends what has gathered. The ids in the service's
 * replies are kept, so that later signals can be matched to notices sent here and a click handed
 * on with its activation token. The callbacks share one state without a lock, so show() must be
 * called on the thread whose main loop runs them.
 */
#include "tessival/shell/desktop_notifier.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "tessival/core/logging.hpp"
#include "tessival/shell/gobject_ptr.hpp"

namespace tessival::shell {

namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kServiceInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Tessival";
constexpr const char* kDesktopEntry = "com.vellmarch.tessival";  // also the icon's name
constexpr const char* kDefaultAction = "default";
constexpr const char* kDefaultActionLabel = "Show";
constexpr guchar kNormalUrgency = 1;
constexpr gint32 kServiceDecidesExpiry = -1;
constexpr guint32 kNewNotification = 0;
// Notices kept while the connection is made; alerts come seconds apart, so
// this is only a bound.
constexpr std::size_t kMostWaitingNotices = 16;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Text D-Bus accepts: valid UTF-8, anything else replaced.
std::string valid_utf8(std::string_view text) {
    // A string_view need not end in a null byte, so the length is passed. A null byte inside the
    // text then counts as invalid and is replaced; left in, it would cut the text short in send(),
    // which passes C strings.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == TRUE) return std::string(text);
    gchar* repaired = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string result(repaired);
    g_free(repaired);
    return result;
}

}  // namespace

struct NotifierState {
    // Unconnected becomes Connecting, then Connected or Unreachable. A connection found closed
    // goes back to Unconnected, while nothing leads out of Unreachable.
    enum class Link { Unconnected, Connecting, Connected, Unreachable };

    struct Notice {
        std::string summary;
        std::string body;
    };

    DesktopNotifier::Activated activated;
    NotificationBus bus;
    Link link = Link::Unconnected;
    GObjectPtr<GDBusConnection> connection;
    guint subscription = 0;
    std::vector<Notice> waiting;   // shown while connecting
    std::deque<guint32> sent_ids;  // oldest first
    guint32 token_id = 0;          // the notification the token is for
    std::string activation_token;
    bool warned = false;

    NotifierState(DesktopNotifier::Activated on_activated, NotificationBus where)
        : activated(std::move(on_activated)), bus(std::move(where)) {}
    ~NotifierState() { drop_connection(); }
    NotifierState(const NotifierState&) = delete;
    NotifierState& operator=(const NotifierState&) = delete;

    // The subscription id belongs to this connection, so it is cancelled before the connection is
    // released. Zeroing it makes a second call do nothing.
    void drop_connection() {
        if (subscription != 0) g_dbus_connection_signal_unsubscribe(connection.get(), std::exchange(subscription, 0U));
        connection.reset();
    }

    [[nodiscard]] bool sent(guint32 id) const { return std::ranges::find(sent_ids, id) != sent_ids.end(); }

    // Past the bound the oldest id is forgotten, and sent() then turns away a click on that
    // notification.
    void remember(guint32 id) {
        sent_ids.push_back(id);
        if (sent_ids.size() > kRememberedNotifications) sent_ids.pop_front();
    }

    // A new connection does not reset the flag, so one notifier logs at most one warning, whatever
    // fails later.
    void warn_once(std::string_view reason) {
        if (std::exchange(warned, true)) return;
        core::log::warn(core::log_target::gui, "{} ({})", kNoNotificationServiceWarning, reason);
    }
};

namespace {

// What every bus callback carries: the notifier's state, if it is still there.
using StateRef = std::weak_ptr<NotifierState>;

// Takes ownership of the reference given to an asynchronous call, so it must run exactly once per
// call, even after a failure. The result is null when the notifier is gone.
std::shared_ptr<NotifierState> take_state(gpointer data) {
    const std::unique_ptr<StateRef> ref(static_cast<StateRef*>(data));
    return ref->lock();
}

void free_state_ref(gpointer data) { delete static_cast<StateRef*>(data); }

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    const auto state = take_state(data);
    GError* raw_error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error);
    const ErrorPtr error(raw_error);
    if (reply != nullptr) {
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (state) state->remember(id);
        return;
    }
    if (!state) return;
    // A bus that went away: the next notice connects again.
    if (state->connection.get() == G_DBUS_CONNECTION(source) && g_dbus_connection_is_closed(state->connection.get())) {
        // The comparison with source keeps the late failure of an old connection from dropping a
        // newer one. Failures on an open bus leave the link as it is.
        state->drop_connection();
        state->link = NotifierState::Link::Unconnected;
    }
    state->warn_once(error->message);
}

// g_variant_new consumes both builders and the call takes the floating parameters, so nothing is
// freed here. The actions are a flat list of key and label in turn.
void send(const std::shared_ptr<NotifierState>& state, const NotifierState::Notice& notice) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", kDefaultActionLabel);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kNormalUrgency));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", kAppName, kNewNotification, kDesktopEntry, notice.summary.c_str(),
                      notice.body.c_str(), &actions, &hints, kServiceDecidesExpiry);
    g_dbus_connection_call(state->connection.get(), kServiceName, kServicePath, kServiceInterface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified,
                           new StateRef(state));
}

// The service's signals: an activation token just before an action, the
// action the trader chose, notifications closed (not needed here).
void on_service_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal_name,
                       GVariant* parameters, gpointer data) {
    // The reference is borrowed, as one subscription delivers many signals; free_state_ref deletes
    // it later. The locked pointer keeps the state alive while activated runs.
    const auto state = static_cast<StateRef*>(data)->lock();
    if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* text = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &text);
    if (!state->sent(id)) return;
    const std::string_view signal(signal_name);
    if (signal == "ActivationToken") {
        state->token_id = id;
        state->activation_token = text;
    } else if (signal == "ActionInvoked" && std::string_view(text) == kDefaultAction) {
        // A token belongs to one notification and is used up by its first action. With a token
        // stored for id 7, an action on 8 passes an empty string and leaves the token in place; an
        // action on 7 takes it, and a repeat on 7 passes an empty string.
        const std::string token = state->token_id == id ? std::exchange(state->activation_token, {}) : std::string();
        state->activated(token);
    }
}

// Takes over the connection before looking at the state, so that it is released even when the
// notifier is gone.
void on_connected(const std::shared_ptr<NotifierState>& state, GDBusConnection* connection, ErrorPtr error) {
    GObjectPtr<GDBusConnection> owned(connection);
    if (!state) return;
    if (!owned) {
        state->link = NotifierState::Link::Unreachable;
        state->waiting.clear();
        state->warn_once(error->message);
        return;
    }
    // The session bus's connection would end the program when the bus goes
    // away; the window has nothing to do with that.
    g_dbus_connection_set_exit_on_close(owned.get(), FALSE);
    state->connection = std::move(owned);
    // The subscription gets a weak reference, since a shared one would let state, connection and
    // subscription keep each other alive. Subscribing before the waiting notices go out means that
    // a quick click on one is not missed.
    state->subscription = g_dbus_connection_signal_subscribe(state->connection.get(), kServiceName, kServiceInterface,
                                                             nullptr, kServicePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             on_service_signal, new StateRef(state), free_state_ref);
    state->link = NotifierState::Link::Connected;
    for (const auto& notice : std::exchange(state->waiting, {})) send(state, notice);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &error);
    on_connected(take_state(data), connection, ErrorPtr(error));
}

void on_bus_at_address(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
    on_connected(take_state(data), connection, ErrorPtr(error));
}

void connect(const std::shared_ptr<NotifierState>& state) {
    state->link = NotifierState::Link::Connecting;
    if (state->bus.address.empty()) {
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, new StateRef(state));
        return;
    }
    // Unlike the shared session connection, one made by address must be told to authenticate as a
    // client and to register with a message bus.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(state->bus.address.c_str(), flags, nullptr, nullptr, on_bus_at_address,
                                      new StateRef(state));
}

}  // namespace

DesktopNotifier::DesktopNotifier(Activated activated, NotificationBus bus)
    : state_(std::make_shared<NotifierState>(std::move(activated), std::move(bus))) {}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::show(std::string_view summary, std::string_view body) {
    using Link = NotifierState::Link;
    NotifierState& state = *state_;
    if (state.link == Link::Unreachable) return;
    if (state.link == Link::Connected && g_dbus_connection_is_closed(state.connection.get())) {
        state.drop_connection();
        state.link = Link::Unconnected;
    }
    NotifierState::Notice notice{valid_utf8(summary), valid_utf8(body)};
    if (state.link == Link::Connected) {
        send(state_, notice);
        return;
    }
    // Queued before connecting, because on_connected sends from this list. With 16 notices
    // waiting, a 17th is dropped silently.
    if (state.waiting.size() < kMostWaitingNotices) state.waiting.push_back(std::move(notice));
    // While Connecting, no second attempt starts: the one under way takes the notice along.
    if (state.link == Link::Unconnected) connect(state_);
}

}  // namespace tessival::shell
