#include "Server/Source/service/TServiceThread.h"

#include "Server/Source/service/ServiceLog.h"
#include "Server/Source/service/TMainServiceObject.h"
#include "common/ExceptionText.h"

#include <chrono>

namespace server {

TServiceThread::TServiceThread(TMainServiceObject& Owner) : owner_(Owner) {}

TServiceThread::~TServiceThread()
{
    Terminate();
    if (thread_.joinable()) thread_.join();
}

void TServiceThread::Start()
{
    running_ = true;
    thread_ = std::thread([this] { Execute(); });
}

void TServiceThread::Terminate()
{
    {
        std::scoped_lock lock(waitLock_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TServiceThread::WaitFor()
{
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TServiceThread::ProcessPass()
{
    std::unique_ptr<TServiceEventItem> event;
    owner_.SetStep(1010);
    std::unique_lock lock(lock_);
    owner_.SetStep(1015);
    owner_.SetStep(1020);
    event = owner_.EventList().PopDueEvent(common::Now());
    owner_.SetStep(1021);
    if (!event) return false;
    // A start or a stop answers no connection, and a stop waits for the main
    // service thread to end, whose last steps run on the application thread:
    // that thread takes this lock for a client that leaves or asks for a
    // start or stop, so holding it here would leave both waiting for good.
    if (event->EventType == common::etStartServer || event->EventType == common::etStopServer) {
        event->Connection = nullptr;
        lock.unlock();
    }
    try {
        owner_.HandleEvent(*event);
    } catch (...) {
        const int32_t step = owner_.Step();
        LogServiceException("7200", step, false);
        WriteServiceLog("Exception: " + common::CurrentExceptionMessage() + ", DC: " + std::to_string(step));
        WriteServiceLog("E:" + std::to_string(event->EventType) + " S:" + std::to_string(event->SubKind));
    }
    owner_.SetStep(1105);
    event.reset();
    owner_.SetStep(1106);
    return true;
}

void TServiceThread::Execute()
{
    WriteServiceLog("Calling Service Thread Execute()");
    try {
        owner_.SetStep(1000);
        while (!terminated_) {
            owner_.SetStep(1005);
            {
                std::unique_lock wait(waitLock_);
                wake_.wait_for(wait, std::chrono::milliseconds(100), [this] { return terminated_.load(); });
            }
            if (terminated_) break;
            ProcessPass();
        }
    } catch (...) {
        LogServiceException("7250", owner_.Step());
    }
    Finish();
}

void TServiceThread::Finish()
{
    try {
        owner_.FreeMainServiceThread();
    } catch (...) {
        WriteServiceLog("TServiceThread.Destroy, Exception");
    }
    owner_.ServiceRunning = false;
    WriteServiceLog("Returned from Service Thread Execute()");
    running_ = false;
}

}  // namespace server
