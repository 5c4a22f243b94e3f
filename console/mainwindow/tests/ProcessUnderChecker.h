// Whether the test program may start children through QProcess.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define CONSOLE_TESTS_UNDER_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CONSOLE_TESTS_UNDER_THREAD_CHECKER 1
#endif
#endif

namespace console::testing {

// QProcess starts a child with a clone that ThreadSanitizer (this compiler's)
// cannot follow: a check of its own fails and ends the test program. The
// cases that start programs through QProcess run in the other builds only;
// what they start is a program of its own, checked there.
#ifdef CONSOLE_TESTS_UNDER_THREAD_CHECKER
inline constexpr bool kQProcessStopsTheChecker = true;
#else
inline constexpr bool kQProcessStopsTheChecker = false;
#endif

}  // namespace console::testing
