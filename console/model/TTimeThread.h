// TTimeThread: refreshes the waiting times shown for queued and held calls.
// Every 100 ms its pass takes the first counter when it is due (every 5 s
// per counter), drops it when its call was told to stop, or else hands the
// minutes and seconds to the call lists' handler on the main loop and
// queues the counter again. The counter list has its own lock; any thread
// may add and stop counters. Pass() runs one pass, for tests.
#pragma once

#include "console/model/TPeriodicThread.h"

#include "common/platform/IMessageLoop.h"
#include "common/platform/TDateTime.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace console {

class ICallListView;

struct TTimeObject {
    uint32_t Period = 5000;   // ms
    uint64_t StartTick = 0;   // ms of the monotonic clock
    uint64_t DueTick = 0;
    int32_t BaseSeconds = 0;  // counted before the object was created
    int32_t CallID = -1;      // the call's IPCID
    int32_t Kind = 0;         // 0 held call, 1 queued call
    std::string Text;         // delivery queue reference of a queued call
};

class TTimeThread {
public:
    // `lists` (the window's call lists) receive the handlers' calls on
    // `mainLoop`; either may be null (no handler then). The clock is not owned.
    TTimeThread(ICallListView* lists, common::IMessageLoop* mainLoop, common::IClock& clock);
    ~TTimeThread();
    TTimeThread(const TTimeThread&) = delete;
    TTimeThread& operator=(const TTimeThread&) = delete;

    void Start();
    // Stops the thread and waits for it.
    void Terminate();

    void AddTimeObject(int32_t callId, int32_t baseSeconds, const std::string& text, int32_t kind);
    // The counter stops at its next due time; asking twice keeps one entry.
    void RemoveTimeObject(int32_t callId);
    void ClearTimeObjects();

    // One pass of the thread: processes the first counter when it is due.
    void Pass();

    size_t Count() const;
    size_t StopCount() const;
    // Whole minutes and seconds of a counter at `now`.
    static void MinutesAndSeconds(const TTimeObject& object, uint64_t now, int32_t& minutes, int32_t& seconds);

private:
    ICallListView* lists_;
    common::IMessageLoop* mainLoop_;
    common::IClock& clock_;
    mutable std::mutex lock_;  // never held while another lock is taken
    std::vector<std::unique_ptr<TTimeObject>> objects_;
    std::set<std::string> stop_;
    TPeriodicThread thread_;
};

}  // namespace console
