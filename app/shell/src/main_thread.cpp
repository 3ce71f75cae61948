#include "tessival/shell/main_thread.hpp"

#include <glib.h>

namespace tessival::shell {

namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void post_to_main_thread(std::function<void()> work) {
    // g_idle_add_full attaches to the default context, which is safe from any thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new Work(std::move(work)), free_work);
}

}  // namespace tessival::shell
