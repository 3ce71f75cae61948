// ThreadSanitizer cannot see the acquire fence that Asio's any_executor uses
// when it drops the last reference to a type-erased executor (GCC warns that
// atomic_thread_fence is not supported with -fsanitize=thread), so it reports
// the delete that follows as a race with the other thread's decrement. The
// pattern is correct; silence that one report in the tests that abort tasks.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
    return "race:boost::asio::execution::detail::shared_target_executor::~shared_target_executor\n";
}
#endif
