// GLib and GIO are not built for ThreadSanitizer: the locks and queues
// (futex-based) with which GDBus hands messages between its worker thread
// and the main context are invisible to it, so it reports GLib's own
// allocations, fills and frees on either side as races. Calls that GLib and
// GIO make into the sanitizer's interceptors are left out; the tests' and
// the notifier's own accesses are all still watched.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n";
}
#endif
