// TICDRouteThread: the one thread on which the routing engine changes calls,
// devices and queues. It logs on to the CTI driver, then at least every 5 ms
// (at once when another thread posts a CT message or a routing event) pumps
// its CT message loop (the driver's callbacks, copied and posted by the driver's
// thread, run one at a time between passes) and runs a pass under the routing
// lock: every event of the offline FIFO, every timer event due at the pass's
// start, and (once the route manager is active) the queues' routing turn. At
// its end it shuts the paging and CT links down.
//
// Owned by the environment, which creates it, terminates it and joins it.
// Each step (Initialize, RunPass, ProcessEvents, Shutdown) may be called
// directly by a test that built the environment without starting the thread.
// Handlers are registered per event kind; a handler receives the event and
// keeps it by moving it out, else it is freed after the handler with what it
// carries. No exception leaves a handler's pass: it is reported, the event is
// freed and a client waiting on it is answered ICDEC_NOTROUTED.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Server/Source/model/TRankedMutex.h"
#include "common/TInlineTask.h"
#include "Server/Source/routing/TTimerEventQueueItem.h"
#include "Server/Source/telephony/TICDCTEvent.h"

namespace common {
class ITTSAPI;
}  // namespace common

namespace server {

using common::ITTSAPI;
class TDeviceQueueItem;
class TICDCallItem;
class TICDEnvironment;
class TRoutingExecution;

class TICDRouteThread {
public:
    using TEventHandler = std::function<void(std::unique_ptr<TTimerEventQueueItem>& event)>;

    explicit TICDRouteThread(TICDEnvironment& environment);
    ~TICDRouteThread();
    TICDRouteThread(const TICDRouteThread&) = delete;
    TICDRouteThread& operator=(const TICDRouteThread&) = delete;

    // Starts Execute on a thread of its own.
    void Start();
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // Terminates the thread and waits for its end.
    void WaitFor();

    TRoutingMutex& RoutingLock() { return routingLock_; }

    void ActivateRouteManager();
    bool RouteManagerActive() const { return routeManagerActive_.load(); }
    bool Running() const { return running_.load(); }
    // The thread's identity for the server status report: 0 while it does
    // not run.
    uint64_t NativeHandle() const { return nativeHandle_.load(); }
    uint32_t KernelThreadId() const { return kernelThreadId_.load(); }
    int32_t DebugCode() const { return debugCode_.load(); }
    // The step under way on the routing thread (its exception reports give it).
    void SetDebugCode(int32_t code) { debugCode_.store(code); }

    // Handlers of the kinds the FIFO and the timer loop handle; registered
    // under the routing lock.
    void SetOfflineHandler(TTimerEventType kind, TEventHandler handler);
    void SetTimerHandler(TTimerEventType kind, TEventHandler handler);

    // The thread's steps.
    void Execute();
    // Creates the driver wrapper, hooks the callbacks and logs on.
    void Initialize();
    // True once the start-up has marked the configuration loaded.
    bool ConfigurationLoaded();
    // One pass: pumps the CT message loop, then under the routing lock the
    // dispatcher; then, with `route`, the routing mode's turns (each takes
    // the routing lock itself).
    void RunPass(bool route);
    // A CT message: room inside it for the largest the driver's thread
    // posts (a line event and the gateway's pointer), so that posting one
    // allocates nothing.
    using TCTMessage = common::TInlineTask<624>;
    // Any thread (the driver's callbacks): queues a CT message for the loop.
    void PostCTMessage(TCTMessage message);
    // Any thread: work arrived, so the pause before the next pass ends at
    // once. What the routing thread posts itself waits for the next pass as
    // it always did (a handler that posts an event never makes it spin).
    void Wake();
    // Runs the CT messages queued so far, in order, each under the routing
    // lock (no pass runs meanwhile); one that throws is reported ("8104").
    // The number run.
    size_t PumpCTMessages();
    // The routing turns of the configured mode.
    TRoutingExecution& Routing() { return *routing_; }
    // True when the pass routes: the route manager is active, or the mode
    // is "Y" (which does not wait for it).
    bool RoutesNow();
    // The dispatcher: offline loop, then timer loop. Routing lock held.
    void ProcessEvents();
    // Paging and CT link shutdown.
    void Shutdown();

    // Issues the CT request of the kind for the call at the device (second
    // call and destination where the kind takes them) and returns the
    // driver's result after tracing it; registers no pending request.
    // -1 without a driver; 0, with nothing sent or traced, for a kind that
    // has no request here (11, 14 and above, 0).
    int32_t ICallControl(TICDCTEvent kind, TICDCallItem* call, const std::string* text, TDeviceQueueItem* device,
                         TICDCallItem* secondCall);

    // The driver request of the kind (no trace, no pending request); -1
    // without a driver or for a kind that has no request.
    static int32_t SendRequest(ITTSAPI* api, TICDCTEvent kind, int32_t callId, int32_t otherId,
                               const std::string& number, const std::string& destination);

private:
    void ProcessOfflineEvents();
    void ProcessTriggerEvents();
    void Relay(std::unique_ptr<TTimerEventQueueItem>& event);
    // After a handler raised: report, trace, free the event, answer its client.
    void HandlerFailed(std::unique_ptr<TTimerEventQueueItem>& event, const char* subCode, const char* loopName,
                       const char* failureLine);
    void AnswerUnrouted(TTimerEventQueueItem& event);
    void SleepPassPeriod();
    void YieldNow(uint32_t handled);

    static constexpr uint32_t kEventsPerYield = 64;

    TICDEnvironment& env_;
    TRoutingMutex routingLock_;
    std::atomic<int32_t> debugCode_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> routeManagerActive_{false};
    std::atomic<bool> terminated_{false};
    common::TDateTime timerPassTime_;
    std::array<TEventHandler, kTimerEventTypeCount> offlineHandlers_;
    std::array<TEventHandler, kTimerEventTypeCount> timerHandlers_;
    std::mutex messageLock_;  // never held while another is taken
    std::vector<TCTMessage> messages_;
    // The emptied batch of the last pump, kept for its room: the queue
    // grows to a burst's size once, not at every pass.
    std::vector<TCTMessage> spareMessages_;
    std::mutex sleepLock_;  // never held while another is taken
    std::condition_variable wake_;
    std::atomic<bool> workPending_{false};
    std::atomic<std::thread::id> routingThreadId_{};
    std::unique_ptr<TRoutingExecution> routing_;
    std::atomic<uint64_t> nativeHandle_{0};
    std::atomic<uint32_t> kernelThreadId_{0};
    std::thread thread_;
};

}  // namespace server
