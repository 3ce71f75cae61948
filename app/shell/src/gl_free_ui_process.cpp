#include "tessival/shell/gl_free_ui_process.hpp"

#include <glib.h>

namespace tessival::shell {

namespace {

// A directory that holds no EGL vendor description, so EGL loads no driver.
constexpr const char* kNoEglVendors = "/dev/null";

}  // namespace

GlFreeUiProcess::GlFreeUiProcess() {
    g_setenv(kGdkGlVariable, "disable", FALSE);
    if (const char* dirs = g_getenv(kEglVendorDirsVariable)) user_vendor_dirs_ = dirs;
    g_setenv(kEglVendorDirsVariable, kNoEglVendors, TRUE);
}

void GlFreeUiProcess::let_child_processes_use_egl() {
    if (lifted_) return;
    lifted_ = true;
    if (user_vendor_dirs_) {
        g_setenv(kEglVendorDirsVariable, user_vendor_dirs_->c_str(), TRUE);
    } else {
        g_unsetenv(kEglVendorDirsVariable);
    }
}

}  // namespace tessival::shell
