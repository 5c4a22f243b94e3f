// TVexaOfflineEventsThread: the calendar client's events thread. Each pass
// runs at most one due trigger under the engine lock, handles at most one
// expired request under the engine lock, and delivers every queued event
// (without the engine lock). The passes are public so that a test can drive
// them with a fake clock; the thread itself sleeps 50 ms between them.
#pragma once

#include "Server/Source/calendar/VexaEngineLists.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include "Server/Source/model/TRankedMutex.h"

namespace server::calendar {

// What the thread needs of its owner (the calendar client).
class IVexaEngineOwner {
public:
    virtual ~IVexaEngineOwner() = default;
    virtual TVexaTimerEventList& RuntimeEventsList() = 0;
    virtual TVexaTransactionNodeList& VexaTransactionNodeList() = 0;
    virtual TOfflineEventQueueList& OfflineEventQueue() = 0;
    virtual int32_t KeepAliveRetries() const = 0;
    // Runs under the engine lock.
    virtual void ExecuteTrigger(TVexaTimerEventItem& trigger) = 0;
    // Runs under the engine lock.
    virtual void ExecuteTimeout(TVexaTransactionNode& node) = 0;
    virtual void DeliverOfflineEvent(TVexaTimerEventItem& event) = 0;
    virtual void EngineTrace(const std::string& text) = 0;
    virtual void EngineError(const std::string& primary, const std::string& secondary, const std::string& desc,
                             const std::string& info) = 0;
};

class TVexaOfflineEventsThread {
public:
    // Starts the thread at once unless `start` is false (tests drive the
    // passes themselves).
    // engineLock: the owner's engine lock, held around each trigger and time-out.
    TVexaOfflineEventsThread(IVexaEngineOwner& owner, server::TCalendarEngineMutex& engineLock, bool start = true);
    ~TVexaOfflineEventsThread();
    TVexaOfflineEventsThread(const TVexaOfflineEventsThread&) = delete;
    TVexaOfflineEventsThread& operator=(const TVexaOfflineEventsThread&) = delete;

    server::TCalendarEngineMutex& EngineLock() { return engineLock_; }
    // Asks the thread to end and waits for it.
    void Terminate();
    bool Running() const { return running_.load(); }
    // What names the thread to the operating system (the service port's
    // status report): its pthread handle and kernel thread id; 0 while no
    // thread runs.
    uint64_t NativeHandle() const { return nativeHandle_.load(); }
    uint32_t KernelThreadId() const { return kernelThreadId_.load(); }

    // One pass of each kind; false when it threw (already reported).
    bool TriggerPass();
    bool TimeoutPass();
    void DeliveryPass();

private:
    void Execute();

    IVexaEngineOwner& owner_;
    server::TCalendarEngineMutex& engineLock_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> nativeHandle_{0};
    std::atomic<uint32_t> kernelThreadId_{0};
    std::thread thread_;
};

}  // namespace server::calendar
