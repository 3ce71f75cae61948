// Keeps GL out of the UI process.
//
// The window shows the page through WebKit's software path (hardware
// acceleration is off): the web process paints and the UI process only
// copies finished bitmaps to the window with cairo. Yet GTK (choosing GL
// visuals when it opens the display) and WebKit's view (probing its EGL
// display) would still initialise GL here, which loads Mesa's software
// driver and LLVM with it: about 25 MiB of memory and tens of milliseconds
// of start-up for nothing. GTK is told so through GDK_GL=disable; EGL is
// given no driver to load through libglvnd's vendor directory. The web
// process does need an EGL display (WebKit aborts without one), so the EGL
// override is lifted once the view exists, before WebKit spawns that process.
//
// Invariants: constructed while the process has a single thread (changing
// the environment is not thread-safe), lifted on the GTK thread before the
// page loads; a GDK_GL of the user's own is kept, and the vendor directory
// variable is restored exactly as it was (set or not). Costs: two
// environment writes at start-up.
#pragma once

#include <optional>
#include <string>

namespace tessival::shell {

// Environment names, public for the tests.
inline constexpr const char* kGdkGlVariable = "GDK_GL";
inline constexpr const char* kEglVendorDirsVariable = "__EGL_VENDOR_LIBRARY_DIRS";

class GlFreeUiProcess {
public:
    GlFreeUiProcess();
    GlFreeUiProcess(const GlFreeUiProcess&) = delete;
    GlFreeUiProcess& operator=(const GlFreeUiProcess&) = delete;

    // Gives EGL its drivers back, for the processes spawned from now on.
    // Later calls do nothing.
    void let_child_processes_use_egl();

private:
    std::optional<std::string> user_vendor_dirs_;
    bool lifted_ = false;
};

}  // namespace tessival::shell
