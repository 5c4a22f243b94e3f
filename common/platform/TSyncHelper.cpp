#include "common/platform/TSyncHelper.h"

#include "common/platform/Synchronize.h"

#include <atomic>
#include <memory>
#include <stdexcept>

namespace common {

namespace {

std::atomic<TSyncHelper*> g_instance{nullptr};

// Travels with the posted wake-up task. When the loop stops, it discards its
// queued tasks; a wake-up destroyed without having run means nobody will run
// the queued requests any more, so they are released.
struct TWakeMessage {
    bool Handled = false;
    ~TWakeMessage()
    {
        if (!Handled) CancelSynchronize();
    }
};

}  // namespace

TSyncHelper::TSyncHelper(IMessageLoop& mainLoop) : loop_(mainLoop)
{
    if (!IsMainThread() || !mainLoop.IsOwnerThread())
        throw std::logic_error("TSyncHelper must be created on the main thread, with its loop");
    TSyncHelper* expected = nullptr;
    if (!g_instance.compare_exchange_strong(expected, this))
        throw std::logic_error("TSyncHelper exists already");
    SetWakeMainThread([this] { return Wake(); });
}

TSyncHelper::~TSyncHelper()
{
    SetWakeMainThread({});
    CancelSynchronize();
    g_instance = nullptr;
}

TSyncHelper* TSyncHelper::Instance() { return g_instance; }

bool TSyncHelper::Wake()
{
    auto message = std::make_shared<TWakeMessage>();
    return loop_.Post([message] {
        message->Handled = true;
        CheckSynchronize(0);
    });
}

}  // namespace common
