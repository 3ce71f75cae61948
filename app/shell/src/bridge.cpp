#include "tessival/shell/bridge.hpp"

#include <jsc/jsc.h>

#include <string>

#include "tessival/core/logging.hpp"
#include "tessival/shell/app_origin.hpp"
#include "tessival/shell/bridge_script.hpp"
#include "tessival/shell/gobject_ptr.hpp"
#include "tessival/shell/main_thread.hpp"

namespace tessival::shell {

namespace {

struct BridgeContext {
    std::shared_ptr<MainWindowWidgets> widgets;
    std::shared_ptr<PageDelivery> delivery;
    app::Shell::Dispatch dispatch;
};

// One command call waiting for its result. Holds WebKit's reply and the
// JavaScript context the result is built in; both are used and released on
// the GTK thread only, whichever thread drops the last reference.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    ~PendingReply() {
        post_to_main_thread([reply = reply_, context = context_] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // On the GTK thread: resolves the page's promise with the JSON text,
    // which the bridge parses (so the keys keep their order).
    void resolve(const std::string& result_json) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(context_, result_json.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

    // On the GTK thread: rejects the page's promise with this text.
    void reject(const std::string& message) {
        webkit_script_message_reply_return_error_message(reply_, message.c_str());
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// Whether the message can have come from the app's own page: the view
// shows a URI of the app's origin. WebKit tells nothing per message about
// the sending frame; the navigation guard keeps other origins out of every
// frame, and the bridge object exists in the top frame only.
bool view_shows_app(const BridgeContext& bridge) {
    if (bridge.widgets->view == nullptr) return false;
    const char* uri = webkit_web_view_get_uri(bridge.widgets->view);
    return uri != nullptr && is_app_uri(uri);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    const auto& bridge = *static_cast<const BridgeContext*>(data);
    // Only the app's own page may call commands.
    if (!view_shows_app(bridge)) {
        core::log::warn(core::log_target::gui, "Refused a bridge message from a page outside the app");
        webkit_script_message_reply_return_error_message(reply, "the bridge answers the app's own page only");
        return TRUE;
    }
    // The message as JSON text, read once by the back end. The command runs
    // on the runtime; its outcome comes back to this thread.
    std::unique_ptr<char, decltype(&g_free)> json(jsc_value_to_json(value, 0), &g_free);
    std::string message = json ? std::string(json.get()) : std::string();
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    bridge.dispatch(std::move(message),
                    [pending, widgets = bridge.widgets, delivery = bridge.delivery](app::CommandOutcome result) {
                        if (result) {
                            post_to_main_thread([pending, widgets, delivery, text = result_text(*result)] {
                                flush_deliveries(widgets, delivery);
                                pending->resolve(text);
                            });
                        } else {
                            post_to_main_thread([pending, widgets, delivery, text = result.error()] {
                                flush_deliveries(widgets, delivery);
                                pending->reject(text);
                            });
                        }
                    });
    return TRUE;
}

void free_bridge(gpointer data, GClosure*) { delete static_cast<BridgeContext*>(data); }

}  // namespace

void install_bridge(WebKitUserContentManager* manager, std::shared_ptr<MainWindowWidgets> widgets,
                    std::shared_ptr<PageDelivery> delivery, app::Shell::Dispatch dispatch) {
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message),
                          new BridgeContext{std::move(widgets), std::move(delivery), std::move(dispatch)}, free_bridge,
                          GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);

    const std::string source(bridge_user_script());
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace tessival::shell
