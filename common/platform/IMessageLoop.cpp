/*
 * Keeps what all loops share: a per-thread pointer to the thread's loop, and one process-wide
 * handler for exceptions that tasks and callbacks let escape.
 */
#include "common/platform/IMessageLoop.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace common {

namespace {
thread_local IMessageLoop* t_current = nullptr;

std::mutex g_handlerMutex;
std::shared_ptr<const TLoopExceptionHandler> g_handler;
}  // namespace

void SetLoopExceptionHandler(TLoopExceptionHandler handler)
{
    auto next = handler ? std::make_shared<const TLoopExceptionHandler>(std::move(handler)) : nullptr;
    std::scoped_lock lock(g_handlerMutex);
    g_handler = std::move(next);
}

void HandleLoopException(std::exception_ptr failure) noexcept
{
    // The copied pointer keeps the handler alive while it runs outside the lock, so it may be
    // replaced meanwhile, even by itself, without a deadlock.
    std::shared_ptr<const TLoopExceptionHandler> handler;
    {
        std::scoped_lock lock(g_handlerMutex);
        handler = g_handler;
    }
    if (!handler) return;
    try {
        (*handler)(failure);
    } catch (...) {
    }
}

IMessageLoop* IMessageLoop::Current() { return t_current; }

void IMessageLoop::RegisterCurrent(IMessageLoop* loop)
{
    // Registering the same loop again is allowed.
    if (t_current && t_current != loop) throw std::logic_error("this thread already has a message loop");
    t_current = loop;
}

void IMessageLoop::UnregisterCurrent(IMessageLoop* loop)
{
    // A loop that is not the registered one leaves the registration alone.
    if (t_current == loop) t_current = nullptr;
}

void IMessageLoop::AssertOwnerThread([[maybe_unused]] const char* what) const
{
#ifndef NDEBUG
    if (!IsOwnerThread()) {
        std::fprintf(stderr, "message loop: %s called off the loop's owner thread\n", what);
        std::abort();
    }
#endif
}

}  // namespace common
