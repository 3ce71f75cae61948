/*
 * Keeps a web view on the app's own pages. guard_navigation connects two handlers that share no
 * state: one settles navigation and new-window decisions, the other answers WebKit's request for a
 * new view. A navigation goes ahead only when is_app_uri accepts its address; otherwise it is
 * logged and ignored.
 */
#include "tessival/shell/navigation_guard.hpp"

#include <memory>
#include <string>

#include "tessival/core/logging.hpp"
#include "tessival/shell/app_origin.hpp"

namespace tessival::shell {

namespace {

// Only scheme and host go to the log: a refused URI may carry a secret.
std::string origin_for_log(const char* uri) {
    std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
    // A failed parse leaves the pointer null, and unique_ptr then skips g_uri_unref.
    if (!parsed) return "an unreadable URI";
    const char* host = g_uri_get_host(parsed.get());
    return std::string(g_uri_get_scheme(parsed.get())) + "://" + (host != nullptr ? host : "");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && is_app_uri(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                core::log::warn(core::log_target::gui, "Refused to navigate to {}",
                                uri != nullptr ? origin_for_log(uri) : std::string("an empty URI"));
                webkit_policy_decision_ignore(decision);
            }
            // TRUE tells WebKit the decision was settled here, so its default handler does not
            // decide again.
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            // Responses keep WebKit's own decision.
            return FALSE;
    }
}

// Null means no view is made for a page's request to open a window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void guard_navigation(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace tessival::shell
