// Handing work to the program's main thread. A worker thread calls
// Synchronize: the request is queued, the main thread is woken through the
// WakeMainThread hook, and the worker waits until the main thread has run the
// request in CheckSynchronize. The program's main thread is its first thread
// (the one whose thread id is the process id).
//
// Without a hook installed nothing would ever wake the main thread, so
// Synchronize then refuses at once. The hook answers false when the main
// thread can no longer be woken (its loop has stopped); the waiting requests
// are then released with false, never left hanging.
#pragma once

#include <functional>

namespace common {

// True on the program's main thread.
bool IsMainThread();

// Installs the hook that wakes the main thread (an empty function removes
// it). The hook runs on the thread that calls Synchronize: it must only post
// and return. It may call CancelSynchronize, nothing else of these functions.
void SetWakeMainThread(std::function<bool()> hook);

// Runs task on the main thread and waits for it. On the main thread the task
// runs at once. Returns false, without running the task, when no wake hook is
// installed, the hook fails, or the requests are cancelled while waiting.
// Whatever the task throws is caught and dropped.
bool Synchronize(std::function<void()> task);

// Main thread only (elsewhere it returns false at once): waits up to
// timeoutMs for a request when none is queued, then runs every queued request
// in order. True when at least one ran.
bool CheckSynchronize(int timeoutMs = 0);

// Releases every queued request with false without running it.
void CancelSynchronize();

}  // namespace common
