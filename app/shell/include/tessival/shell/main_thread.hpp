// Handing work to the GTK thread from any thread.
//
// The work is queued as an idle source on GLib's default main context, at
// default priority, and runs on the thread that runs the event loop, in the
// order it was queued from one thread. Unlike g_main_context_invoke, it never
// runs the work on the calling thread, not even while the loop is not
// running (before start-up or after the window closed): work queued then
// simply never runs, and is freed with the context. Cost: one heap
// allocation and one source per call.
#pragma once

#include <functional>

namespace tessival::shell {

void post_to_main_thread(std::function<void()> work);

}  // namespace tessival::shell
