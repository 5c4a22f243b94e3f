// TSyncHelper: lets worker threads hand work to the program's main thread
// (Synchronize) while that thread does nothing but run its message loop.
// Each wake-up of the main thread becomes a task posted to the main thread's
// loop, and that task runs whatever requests are queued (CheckSynchronize
// without waiting). Several wake-ups before the loop pumps post several
// tasks: the first runs every queued request, the later ones find nothing.
//
// Exactly one instance exists, created on the main thread at program start
// (after its loop) and destroyed at program end (before its loop): the
// constructor installs the wake hook, the destructor removes it and releases
// any request still waiting. When the main loop stops, requests that can no
// longer run are released with false instead of hanging their threads.
#pragma once

#include "common/platform/IMessageLoop.h"

namespace common {

class TSyncHelper {
public:
    // mainLoop is the loop of the main thread. Throws std::logic_error off
    // the main thread or when an instance exists.
    explicit TSyncHelper(IMessageLoop& mainLoop);
    ~TSyncHelper();
    TSyncHelper(const TSyncHelper&) = delete;
    TSyncHelper& operator=(const TSyncHelper&) = delete;

    // The wake hook: posts the request-running task to the main loop. False
    // when the loop has stopped. Any thread.
    bool Wake();

    // The program-wide instance, or nullptr.
    static TSyncHelper* Instance();

private:
    IMessageLoop& loop_;
};

}  // namespace common
