// The command bridge between the page and the back end, on WebKit's script
// message handler with reply.
//
// The page posts {cmd, args} to the handler named "tessival"; the GTK
// thread checks that the view shows the app's own page, reads the message
// and hands it to the back end's dispatcher, which runs the command on its
// runtime. The reply may come from any thread; it is returned to the page on
// the GTK thread, where the page's promise resolves with the JSON result or
// rejects with an Error carrying the error text. Events travel the other
// way through the view's evaluate_javascript (see bridge_script.hpp); the
// events waiting in the mailbox go to the page just before a reply, so an
// answer never overtakes an event sent before it.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "tessival/app/startup.hpp"
#include "tessival/shell/main_window.hpp"

namespace tessival::shell {

// Registers the handler and injects the page's bridge object into the top
// frame at document start. Call before the page is loaded.
void install_bridge(WebKitUserContentManager* manager, std::shared_ptr<MainWindowWidgets> widgets,
                    std::shared_ptr<PageDelivery> delivery, app::Shell::Dispatch dispatch);

}  // namespace tessival::shell
