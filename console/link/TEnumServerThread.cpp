#include "console/link/TEnumServerThread.h"

#include <chrono>

#include "common/TGenericIPClient.h"
#include "common/platform/TMessageLoop.h"
#include "console/link/TICDAgent.h"

namespace console {

TEnumServerThread::TEnumServerThread(std::weak_ptr<TICDAgent*> session, common::IMessageLoop* loop,
                                     int32_t addressType, std::string host, uint16_t port)
    : session_(std::move(session)), sessionLoop_(loop), addressType_(addressType), host_(std::move(host)),
      port_(port)
{
    thread_ = std::thread([this] { Execute(); });
}

TEnumServerThread::~TEnumServerThread()
{
    Terminate();
    WaitFor();
}

void TEnumServerThread::Terminate()
{
    terminated_ = true;
    std::scoped_lock lock(loopLock_);
    if (loop_) loop_->Post([] {});  // wakes the loop; the wait sees the flag
}

void TEnumServerThread::WaitFor()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TEnumServerThread::WaitUntil(common::TMessageLoop& loop, uint32_t ms, const std::atomic<bool>& flag, bool want)
{
    // Looks every 100 ms at most; the client's events and Terminate wake the
    // loop at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!terminated_ && flag != want && !error_ && std::chrono::steady_clock::now() < end)
        loop.ProcessPending(100);
}

void TEnumServerThread::Execute()
{
    bool reachable = false;
    try {
        common::TMessageLoop loop;
        {
            std::scoped_lock lock(loopLock_);
            loop_ = &loop;
        }
        {
            common::TGenericIPClient client;
            client.OnSocketErrorEvent = [this](common::TGenericIPClient*, common::TErrorEvent) { error_ = true; };
            client.OnConnInfoEvent = [this](common::TGenericIPClient*, common::TConnInfo info) {
                connected_ = info == common::ciConnected;
            };
            if (!terminated_ && client.Connect(addressType_, host_, port_) == common::TGenericIPClient::ResultOk) {
                WaitUntil(loop, ConnectWaitMs, connected_, true);
                if (connected_) {
                    reachable = true;
                    error_ = false;
                    client.Disconnect();
                    WaitUntil(loop, DisconnectWaitMs, connected_, false);
                }
            }
        }
        std::scoped_lock lock(loopLock_);
        loop_ = nullptr;
    } catch (...) {
        std::scoped_lock lock(loopLock_);
        loop_ = nullptr;
    }
    reachable_ = reachable;
    // The report and the end notice; both are dropped when the session is gone.
    // The probe counts as running until its report has been handled, so that
    // no new probe replaces it in between.
    auto session = session_;
    sessionLoop_->Post([session, this, reachable] {
        if (auto s = session.lock()) {
            (*s)->ProbeReport(this, reachable);
            running_ = false;
        }
    });
    sessionLoop_->Post([session, this] {
        if (auto s = session.lock()) (*s)->ProbeEnded(this);
    });
}

}  // namespace console
