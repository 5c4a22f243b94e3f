// Whether the test program may start children through QProcess, and how a
// child it starts ends with it.
#pragma once

#include <QProcess>

#include <unistd.h>

#include "common/tests/TiedChild.h"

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

// A program started through `process` ends when the test's process ends,
// however that ends (a sanitizer's abort included), instead of running on
// with the display or ports it holds. QProcess forks on the calling thread:
// the tests call it on their main thread, which lives as long as the process.
inline void EndWithTheTest(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] { common::testsupport::EndWithParent(parent); });
}

}  // namespace console::testing
