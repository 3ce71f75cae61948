/*
 * Plays the desktop notification service on a bus, so that tests can see what was sent and act as
 * the desktop. start() connects, serves the object and then takes the name; from there GDBus
 * passes each method call through on_method_call to answer(), which records or refuses it and
 * replies. Signals leave by the shared emit(), whether a test asked for them or a
 * CloseNotification call did. The recorder owns the connection, and its destructor ends the
 * service.
 */
#include "notification_recorder.hpp"

#include <utility>

namespace tessival::shell::testing {

namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kServiceInterface = "org.freedesktop.Notifications";
constexpr guint32 kClosedByCall = 3;

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg name="id" type="u" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg name="id" type="u"/>
      <arg name="reason" type="u"/>
    </signal>
    <signal name="ActionInvoked">
      <arg name="id" type="u"/>
      <arg name="action_key" type="s"/>
    </signal>
    <signal name="ActivationToken">
      <arg name="id" type="u"/>
      <arg name="activation_token" type="s"/>
    </signal>
  </interface>
</node>)";

// Takes ownership of the error, which must not be null: the text is copied out before the error is
// freed, so callers use it only on their way out.
std::string error_text(GError* error) {
    std::string text = error->message;
    g_error_free(error);
    return text;
}

std::string variant_text(GVariant* value) {
    gchar* printed = g_variant_print(value, TRUE);
    std::string text(printed);
    g_free(printed);
    return text;
}

// Copies the arguments of a Notify call into a record; id and sender are left for answer() to fill
// in. The & formats borrow strings from `parameters`, while the two arrays come back as new
// iterators that must be freed here.
RecordedNotification read_notify(GVariant* parameters) {
    RecordedNotification notification;
    const gchar* app_name = nullptr;
    const gchar* app_icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &notification.replaces_id, &app_icon, &summary, &body,
                  &actions, &hints, &notification.expire_timeout);
    notification.app_name = app_name;
    notification.app_icon = app_icon;
    notification.summary = summary;
    notification.body = body;

    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) notification.actions.emplace_back(action);
    g_variant_iter_free(actions);

    const gchar* name = nullptr;
    GVariant* value = nullptr;
    // The hint's name is borrowed but its value is a new reference, hence the unref at the end of
    // each round. A name sent twice keeps its last text in the map.
    while (g_variant_iter_next(hints, "{&sv}", &name, &value)) {
        const std::string key(name);
        notification.hints[key] = variant_text(value);
        // The typed fields are filled only when the hint has the expected type, since the getters
        // demand it. An urgency sent as uint32 1 stays visible in hints as "uint32 1" and leaves
        // the urgency field empty.
        if (key == "urgency" && g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) {
            notification.urgency = g_variant_get_byte(value);
        }
        if (key == "desktop-entry" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            notification.desktop_entry = g_variant_get_string(value, nullptr);
        }
        g_variant_unref(value);
    }
    g_variant_iter_free(hints);
    return notification;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<NotificationRecorder*>(data)->answer(invocation, method, parameters);
}

// The interface declares no properties, so there is no getter or setter to supply.
const GDBusInterfaceVTable kVTable{on_method_call, nullptr, nullptr, {}};

}  // namespace

core::Expected<std::unique_ptr<NotificationRecorder>> NotificationRecorder::start(const std::string& address,
                                                                                  Recorded recorded) {
    GError* error = nullptr;
    // Being a message bus connection makes GDBus say hello to the bus and receive a unique name,
    // without which RequestName could not be called. The connection is private to this recorder,
    // so closing it disturbs no other user.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
    if (connection == nullptr) return core::unexpected("cannot connect to " + address + ": " + error_text(error));
    // From here the recorder owns the connection, so each error return below also closes it.
    std::unique_ptr<NotificationRecorder> recorder(new NotificationRecorder(connection, std::move(recorded)));

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node == nullptr) return core::unexpected("bad introspection data: " + error_text(error));
    // The object is served before the name is requested, so a client that sees the name appear
    // finds the object already there. The registration keeps its own reference to the interface,
    // and the node can go at once.
    recorder->registration_ = g_dbus_connection_register_object(connection, kServicePath, node->interfaces[0], &kVTable,
                                                                recorder.get(), nullptr, &error);
    g_dbus_node_info_unref(node);
    if (recorder->registration_ == 0) return core::unexpected("cannot serve the object: " + error_text(error));

    // The name, taken at once or not at all (flag 4: do not queue).
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kServiceName, 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) return core::unexpected("cannot request the name: " + error_text(error));
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    // 1 means this connection now owns the name. With queueing ruled out, a name held by another
    // connection gives 3, and the start fails.
    if (outcome != 1) {
        std::string message = "the name is taken (RequestName answered ";
        message += std::to_string(outcome);
        message += ')';
        return core::unexpected(std::move(message));
    }
    return recorder;
}

NotificationRecorder::NotificationRecorder(GDBusConnection* connection, Recorded recorded)
    : connection_(connection), recorded_(std::move(recorded)) {}

// Unregistering comes first because GDBus holds a bare pointer to this recorder as callback data.
// Closing the connection also gives up the name, as the bus frees the names of a client that
// leaves.
NotificationRecorder::~NotificationRecorder() {
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

// Every branch replies exactly once, which also uses up the invocation; a path without a reply
// would leave the caller waiting for its timeout.
void NotificationRecorder::answer(GDBusMethodInvocation* invocation, const char* method, GVariant* parameters) {
    const std::string name(method);
    if (name == "Notify" && refusing_) {
        ++refused_;
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "told to refuse notifications");
    } else if (name == "Notify") {
        RecordedNotification notification = read_notify(parameters);
        // Each recorded call gets a fresh id, even when replaces_id names an earlier one: that
        // value is only recorded. Refused calls use up no id.
        notification.id = next_id_++;
        notification.sender = g_dbus_method_invocation_get_sender(invocation);
        notifications_.push_back(std::move(notification));
        // The listener runs before the caller has its id. The reference it gets is good only until
        // the next notification is stored, as the vector may move its elements.
        if (recorded_) recorded_(notifications_.back());
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notifications_.back().id));
    } else if (name == "CloseNotification") {
        // The closing is announced before the reply, for whatever id was given, and the record
        // stays in notifications_.
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        (void)emit("NotificationClosed", g_variant_new("(uu)", id, kClosedByCall));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
        // The ^as format reads up to the null, so the terminator must stay.
        const gchar* capabilities[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else {
        // This can only be GetServerInformation: GDBus itself turns away methods the introspection
        // data does not declare.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "tessival-notification-recorder", "Vellmarch", "1", "1.2"));
    }
}

// The id is not compared with the recorded ones, so a test may also signal for a notification that
// was never sent.
core::Status NotificationRecorder::send_activation_token(std::uint32_t id, const std::string& token) {
    return emit("ActivationToken", g_variant_new("(us)", id, token.c_str()));
}

core::Status NotificationRecorder::invoke_action(std::uint32_t id, const std::string& action_key) {
    return emit("ActionInvoked", g_variant_new("(us)", id, action_key.c_str()));
}

// Takes over the freshly built `parameters`, so callers must not unref them. No destination is
// named, which makes the signal a broadcast, and success means it was handed to the connection,
// not that a listener received it.
core::Status NotificationRecorder::emit(const char* signal, GVariant* parameters) {
    GError* error = nullptr;
    if (g_dbus_connection_emit_signal(connection_, nullptr, kServicePath, kServiceInterface, signal, parameters,
                                      &error) == FALSE) {
        return core::unexpected(std::string("cannot send ") + signal + ": " + error_text(error));
    }
    return core::ok();
}

}  // namespace tessival::shell::testing
