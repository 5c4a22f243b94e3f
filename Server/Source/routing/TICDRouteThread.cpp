/*
 * Runs the routing thread from login to shutdown. Execute logs in to the CTI driver, makes passes
 * without routing until the configuration is loaded, then alternates RunPass with a pause until
 * termination, and at last shuts paging and the CT link down. A pass runs the posted CT messages,
 * then offline and timer events, then the routing itself. Other threads reach it through
 * PostCTMessage, Wake and Terminate. The routing lock guards the state and handler tables that
 * passes use, while the message list and the pause have small locks of their own.
 */
#include "Server/Source/routing/TICDRouteThread.h"

#include <cstdio>

#include <cstring>
#include <functional>
#include <string.h>
#include <unistd.h>

#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TMessageTransaction.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TRoutingExecution.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/Security.h"
#include "Server/Source/telephony/CommonTelephony.h"

namespace server {

TICDRouteThread::TICDRouteThread(TICDEnvironment& environment)
    : env_(environment), routing_(std::make_unique<TRoutingExecution>(environment, *this))
{
}

// Joins the thread first, since destroying a std::thread that is still joinable ends the process.
TICDRouteThread::~TICDRouteThread() { WaitFor(); }

void TICDRouteThread::Start()
{
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
        kernelThreadId_ = static_cast<uint32_t>(::gettid());
        Execute();
        kernelThreadId_ = 0;
        nativeHandle_ = 0;
    });
    nativeHandle_ = static_cast<uint64_t>(thread_.native_handle());
}

void TICDRouteThread::Terminate()
{
    terminated_.store(true);
    // Taking the lock between the flag and the notify makes sure that a thread which has just
    // tested the flag is already waiting; otherwise it could miss the notify and sleep out the
    // period.
    std::scoped_lock guard(sleepLock_);
    wake_.notify_all();
}

void TICDRouteThread::WaitFor()
{
    Terminate();
    // When called on the routing thread itself only the termination is requested, as a thread
    // cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Sets a flag without waking the thread; the loop in Execute sees it when it next asks RoutesNow.
void TICDRouteThread::ActivateRouteManager()
{
    if (env_.RouterTraceOn()) env_.TraceRouter(TraceFields({"TICDRouteThread.ActivateRouteManager"}));
    routeManagerActive_.store(true);
}

// The routing lock keeps the table from changing while a pass reads it, and at() throws on a kind
// outside the table. With an empty handler, requests of that kind are answered as not routed.
void TICDRouteThread::SetOfflineHandler(TTimerEventType kind, TEventHandler handler)
{
    std::scoped_lock guard(routingLock_);
    offlineHandlers_.at(kind) = std::move(handler);
}

void TICDRouteThread::SetTimerHandler(TTimerEventType kind, TEventHandler handler)
{
    std::scoped_lock guard(routingLock_);
    timerHandlers_.at(kind) = std::move(handler);
}

// Work flagged before the pause begins ends it at once, because the predicate is tested before
// waiting; without that, a wake during the pass would be lost.
void TICDRouteThread::SleepPassPeriod()
{
    std::unique_lock guard(sleepLock_);
    wake_.wait_for(guard, env_.Options().PassPeriod,
                   [this] { return terminated_.load() || workPending_.load(); });
    // What arrives from now on wakes the pause after the coming pass.
    workPending_.store(false);
}

// The routing thread has no pause to cut short while it runs, so its own calls do nothing. Of
// several wakes before the flag is cleared only the first notifies: the exchange finds the flag
// set for the rest, which spares them the lock.
void TICDRouteThread::Wake()
{
    if (std::this_thread::get_id() == routingThreadId_.load()) return;
    if (workPending_.exchange(true)) return;
    std::scoped_lock guard(sleepLock_);
    wake_.notify_all();
}

// A failed login, by result or by exception, is reported and the thread goes on, so messages and
// events are still handled without the link.
void TICDRouteThread::Initialize()
{
    running_.store(true);
    SetDebugCode(70000);
    env_.TraceRouter(TraceFields({"ICD Routing Thread", "Initialize Started"}));
    bool failed = false;
    try {
        // The driver wrapper that binds the configured driver library, unless
        // the environment was given another.
        env_.SetTTSAPI(env_.Options().CreateTTSAPI ? env_.Options().CreateTTSAPI() : std::make_unique<TTSAPI>());
        // Hooked once the driver wrapper is in place and before the login, so callbacks that come
        // during the login can be received.
        env_.HookCTCallbacks();
        SetDebugCode(71000);
        const TICDCfgDetails* cfg = env_.StaticDetails() ? env_.StaticDetails()->CfgDetails.get() : nullptr;
        std::string user = cfg ? cfg->CTUserName : std::string();
        std::string driver = cfg ? cfg->CTDriverName : std::string();
        const char* application = (!cfg || cfg->AutomaticServerRestart) ? "QUARNCTS" : "CTS";
        // The password is in clear only for the login call, then wiped.
        std::string password = common::DecodeText(cfg ? cfg->CTUserPassword : std::string(), common::kPasswordScrambleKey);
        int32_t result = env_.LoginServer(0, user, application, driver, password);
        // Uses explicit_bzero because a plain memset of a buffer that is not read again may be
        // optimized away.
        explicit_bzero(password.data(), password.size());
        if (result != 0) {
            env_.TraceRouter(TraceFields({"ICD Routing Thread", "CTI Driver", "TLoginServer", std::to_string(result)}));
            env_.CTLinkStatus.store(3);
            failed = true;
        }
    } catch (...) {
        failed = true;
    }
    if (failed) {
        std::scoped_lock guard(routingLock_);
        if (env_.OnCTServerStatusEvent) {
            env_.OnCTServerStatusEvent(env_.CTLinkUp.load(), 1);
        } else {
            // The main thread binds the link's status event after this thread
            // starts; a failure it never heard would leave the stop reason
            // unset and the automatic restart undone.
            env_.UnheardLogonFailure = true;
        }
    }
    SetDebugCode(72000);
    env_.TraceRouter(TraceFields({"ICD Routing Thread", "Initialize Complete"}));
}

bool TICDRouteThread::ConfigurationLoaded()
{
    std::scoped_lock guard(routingLock_);
    return env_.StaticDetails() && env_.StaticDetails()->ConfigurationLoaded;
}

// Meant for other threads. The message lock is released before Wake takes the sleep lock, so the
// two are not nested.
void TICDRouteThread::PostCTMessage(TCTMessage message)
{
    {
        std::scoped_lock guard(messageLock_);
        messages_.push_back(std::move(message));
    }
    Wake();
}

// Takes the whole list in one swap, so posting threads wait for the swap and not for the messages
// to run. What is posted meanwhile stays for the next call. Returns the number taken, failures
// included.
size_t TICDRouteThread::PumpCTMessages()
{
    std::vector<TCTMessage> batch;
    {
        std::scoped_lock guard(messageLock_);
        batch.swap(messages_);
        // Gives the now empty list the buffer kept from an earlier batch, so it need not grow from
        // nothing again.
        messages_.swap(spareMessages_);
    }
    for (auto& message : batch) {
        // Locked per message, so other threads can get in between two. One that throws is reported
        // and the rest still run.
        std::scoped_lock guard(routingLock_);
        try {
            message();
        } catch (...) {
            env_.ReportException("8104", "DebugCode=" + std::to_string(DebugCode()));
        }
    }
    const size_t ran = batch.size();
    batch.clear();
    {
        std::scoped_lock guard(messageLock_);
        // Keeps the larger buffer: after a batch with room for 64 against a spare with room for 0,
        // the spare becomes the 64.
        if (spareMessages_.capacity() < batch.capacity()) spareMessages_.swap(batch);
    }
    return ran;
}

// CT messages go first, so events and routing see the state they leave. The routing lock is
// released before Pass is called, and Pass is skipped once termination has been requested.
void TICDRouteThread::RunPass(bool route)
{
    PumpCTMessages();
    {
        std::scoped_lock guard(routingLock_);
        env_.RetryCollidedCalls();
        ProcessEvents();
    }
    if (route && !Terminated()) routing_->Pass();
}

// Asked afresh each turn, so the route manager's start takes effect with the next pass. Mode Y
// routes without waiting for it.
bool TICDRouteThread::RoutesNow()
{
    std::scoped_lock guard(routingLock_);
    return RouteManagerActive() || routing_->Mode() == 'Y';
}

void TICDRouteThread::Execute()
{
    // Stored before anything else, so Wake can tell this thread's own calls from those of others.
    routingThreadId_.store(std::this_thread::get_id());
    Initialize();
    try {
        while (!Terminated() && !ConfigurationLoaded()) {
            RunPass(false);
            SleepPassPeriod();
        }
        const std::string loop = routing_->LoopName();
        const char mode = routing_->Mode();
        // Every mode but "Y" waits for the route manager, saying so; the
        // call-priority modes say when they stop.
        const bool waits = mode != 'Y';
        // Taken together, Y traces none of the three lines, H traces Paused and Started, and the
        // other modes add Stopped.
        const bool saysStopped = mode != 'Y' && mode != 'H';
        // A failure of the loop outside its passes ends the routing, not the
        // thread: the paging and CT link are still shut down.
        try {
            if (waits && env_.RouterTraceOn()) env_.TraceRouter(TraceFields({loop + ".RouteManager.Paused"}));
            bool started = !waits;
            while (!Terminated()) {
                const bool route = RoutesNow();
                if (route && !started) {
                    started = true;
                    if (env_.RouterTraceOn()) env_.TraceRouter(TraceFields({loop + ".RouteManager.Started"}));
                }
                RunPass(route);
                SleepPassPeriod();
            }
            // A wait that ends with the thread's termination still ends the
            // pause as the loops' own wait does.
            if (!started && env_.RouterTraceOn()) env_.TraceRouter(TraceFields({loop + ".RouteManager.Started"}));
            if (saysStopped && env_.RouterTraceOn()) env_.TraceRouter(TraceFields({loop + ".RouteManager.Stopped"}));
        } catch (...) {
            env_.ReportException("7111", loop + ", RouteManagerActive:" + (RouteManagerActive() ? "Y" : "N") +
                                             ", DebugCode=" + std::to_string(env_.DebugStep.load()));
        }
        Shutdown();
    } catch (...) {
        // An exception out of Shutdown skips its own reset of running_, so it is done here.
        running_.store(false);
        env_.ReportException("7112", "DebugCode=" + std::to_string(DebugCode()));
        if (env_.RouterTraceOn())
            env_.TraceRouter(TraceFields({"ICD Routing Thread", "Main", "Exception", common::CurrentExceptionText(),
                                          "Debug:" + std::to_string(DebugCode())}));
    }
}

// The order matters: paging goes down while the CT link is still up, the CT calls are ended before
// the link they use, and running_ is cleared last, so whoever sees it false finds the rest done.
void TICDRouteThread::Shutdown()
{
    uint8_t paging = env_.PagingStatus.load();
    if (paging >= 1 && paging <= 6) {
        SetDebugCode(72123);
        env_.SetXMLStatus(paging::mssShutdownREQ);
        // With no shutdown function bound the result is -1, which is traced as -1[0xFFFFFFFF].
        int32_t result = env_.Seams.ShutdownPaging ? env_.Seams.ShutdownPaging() : -1;
        if (env_.RouterTraceOn()) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(result));
            env_.TraceRouter("XML>TPGShutDown=" + std::to_string(result) + "[0x" + hex + "]");
        }
        // What the library posted before its shutdown returned (its status
        // 4 among it) is handled now: the passes that would have are over.
        PumpCTMessages();
    }
    SetDebugCode(73000);
    env_.TraceRouter(TraceFields({"ICD Routing Thread", "Shutdown Started"}));
    env_.TraceRouter(TraceFields({"ICD Routing Thread", "Shutdown CT Calls"}));
    {
        std::scoped_lock guard(routingLock_);
        if (env_.Seams.ShutdownCTCalls) env_.Seams.ShutdownCTCalls();
    }
    env_.TraceRouter(TraceFields({"ICD Routing Thread", "Shutdown CT Link"}));
    SetDebugCode(74000);
    if (env_.TTSAPI()) {
        // Callbacks are unhooked first, then the login is ended, and the wrapper taken from the
        // environment is destroyed last, at the end of the block.
        env_.UnhookCTCallbacks();
        SetDebugCode(74100);
        env_.LogoutServer();
        SetDebugCode(74200);
        std::unique_ptr<ITTSAPI> api = env_.TakeTTSAPI();
    }
    SetDebugCode(75000);
    env_.TraceRouter(TraceFields({"ICD Routing Thread", "Shutdown Complete"}));
    SetDebugCode(76000);
    running_.store(false);
}

// Runs with the routing lock held by RunPass. A handler may take long enough for termination to be
// requested, hence the test between the two queues.
void TICDRouteThread::ProcessEvents()
{
    ProcessOfflineEvents();
    if (Terminated()) return;
    ProcessTriggerEvents();
}

void TICDRouteThread::AnswerUnrouted(TTimerEventQueueItem& event)
{
    TClientRequest* request = event.ClientRequest();
    if (request && request->Client) env_.AnswerRequest(*request, common::ICDEC_NOTROUTED);
}

void TICDRouteThread::YieldNow(uint32_t handled)
{
    // Gives other threads the processor now and then during a long pass; a
    // yield after every event would cost a system call per event.
    if (handled % kEventsPerYield == 0) std::this_thread::yield();
}

// The event is declared outside the try so the catch still has it. Handlers get the pointer by
// reference and may take it over; if they do not, the reset frees it. A throw ends the walk and
// leaves the later events queued for another pass.
void TICDRouteThread::ProcessOfflineEvents()
{
    std::unique_ptr<TTimerEventQueueItem> event;
    uint32_t handled = 0;
    try {
        while (env_.OfflineEvents().Count() > 0) {
            event = env_.OfflineEvents().Pop();
            if (!event) break;
            const TEventHandler& handler = offlineHandlers_[event->EventType];
            if (handler) handler(event);
            // A request that no handler took up still gets its one answer.
            else AnswerUnrouted(*event);
            event.reset();
            if (Terminated()) return;
            YieldNow(++handled);
        }
    } catch (...) {
        HandlerFailed(event, "7000", "ProcessOfflineEvents", "Information Delivery........");
    }
}

// Posts on a due timer event that has no timer handler. The call, enquiry call or device waiting
// on it forgets it first, so none still points at a timer that has fired. The match is by address,
// so a different timer set since then is left alone.
void TICDRouteThread::Relay(std::unique_ptr<TTimerEventQueueItem>& event)
{
    TTimerEventQueueItem* e = event.get();
    if (env_.RouterTraceOn())
        env_.TraceRouter(TraceFields({"TimerEvent", "Event Relay [" + std::to_string(e->EventType) + "]"}));
    if (e->Call && e->Call->TimerEvent == e) {
        e->Call->TimerEvent = nullptr;
        e->Call->TimerEventType = teNone;
    } else if (e->EnquiryCall && e->EnquiryCall->TimerEvent == e) {
        e->EnquiryCall->TimerEvent = nullptr;
        e->EnquiryCall->TimerEventType = teNone;
    }
    if (e->Device && e->Device->PendingEvent == e) {
        e->Device->PendingEvent = nullptr;
        e->Device->PendingEventType = 0;
    }
    env_.PostEvent(std::move(event));
}

void TICDRouteThread::ProcessTriggerEvents()
{
    std::unique_ptr<TTimerEventQueueItem> event;
    uint32_t handled = 0;
    try {
        // One time serves the whole walk: an event that a handler arms for later than this waits
        // for another pass, so the walk does not chase its own timers.
        timerPassTime_ = env_.Now();
        while (!env_.TimerEvents().IsEmpty()) {
            event = env_.TimerEvents().PopDue(timerPassTime_);
            if (!event) break;
            const TEventHandler& handler = timerHandlers_[event->EventType];
            if (handler) handler(event);
            else Relay(event);
            event.reset();
            if (Terminated()) return;
            YieldNow(++handled);
        }
    } catch (...) {
        HandlerFailed(event, "7100", "ProcessTriggerEvents", "Information Enquiry........");
    }
}

// Must be called from inside a catch block, as it reads the text of the exception being handled.
// The event may be null, when the throw came before one was popped or after a handler took it
// over; then only the general lines are traced.
void TICDRouteThread::HandlerFailed(std::unique_ptr<TTimerEventQueueItem>& event, const char* subCode,
                                    const char* loopName, const char* failureLine)
{
    std::string debug = "DebugCode=" + std::to_string(DebugCode());
    std::string info;
    try {
        info = event ? "EventType=" + std::to_string(event->EventType) + ", " + debug : debug + ", No event object";
    } catch (...) {
        info = debug;
    }
    std::string message = common::CurrentExceptionText();
    env_.ReportException(subCode, info);
    if (env_.RouterTraceOn()) {
        std::string dots(52, '.');
        env_.TraceRouter(TraceFields({dots}));
        try {
            // Each line in its own guard: one that cannot be built is left
            // out and the others still written.
            auto line = [&](const std::function<std::string()>& build) {
                try {
                    env_.TraceRouter(build());
                } catch (...) {
                }
            };
            line([&] { return TraceFields({loopName, "Exception", "Error", message}); });
            if (event) {
                const TTimerEventQueueItem& e = *event;
                line([&] {
                    return TraceFields({loopName, "Exception", "TimerEventQueueItem.EventType",
                                        TimerEventTypeName(e.EventType)});
                });
                line([&] { return TraceFields({loopName, "Exception", "Data:" + std::to_string(e.Data.Number)}); });
                line([&] { return TraceFields({loopName, "Exception", e.Status ? "Status:True" : "Status:False"}); });
                if (e.Device) line([&] { return TraceFields({loopName, "Exception", "Device:" + e.Device->Number()}); });
                if (e.Agent)
                    line([&] {
                        return TraceFields({loopName, "Exception",
                                            "Agent:" + (e.Agent->Device ? e.Agent->Device->Number() : std::string())});
                    });
                if (e.Queue)
                    line([&] {
                        return TraceFields({loopName, "Exception", "QN:" + e.Queue->QueueRef, "QD:" + e.Queue->QueueName});
                    });
                if (e.Call)
                    line([&] {
                        return TraceFields({loopName, "Exception", "C:" + std::to_string(e.Call->CallID),
                                            "CI:" + std::to_string(e.Call->CallIndex())});
                    });
                if (e.EnquiryCall)
                    line([&] {
                        return TraceFields({loopName, "Exception", "EC:" + std::to_string(e.EnquiryCall->CallID),
                                            "ECI:" + std::to_string(e.EnquiryCall->CallIndex())});
                    });
            }
            line([&] { return TraceFields({loopName, "Exception", "Debug Code:" + std::to_string(DebugCode())}); });
        } catch (...) {
            env_.TraceRouter(TraceFields({failureLine}));
        }
        env_.TraceRouter(TraceFields({dots}));
    }
    // The failed event is dropped with what it carries; a client waiting on
    // it gets its answer instead of waiting for ever.
    if (event) {
        try {
            AnswerUnrouted(*event);
        } catch (...) {
        }
        event.reset();
    }
}

}  // namespace server

namespace server {

// Maps a request kind to the driver call with the arguments it takes. Only the direct transfer and
// the alternate call use otherId, and MakeCall takes no call id. The result is -1 both without a
// driver and for a kind not listed, so a caller cannot tell these apart.
int32_t TICDRouteThread::SendRequest(ITTSAPI* api, TICDCTEvent kind, int32_t callId, int32_t otherId,
                                     const std::string& number, const std::string& destination)
{
    int32_t result = -1;
    if (!api) return result;
    switch (kind) {
        case cteTAnswerCall: result = api->AnswerCall(callId, number); break;
        case cteTClearCall: result = api->ClearCall(callId, number); break;
        case cteTHoldCall: result = api->HoldCall(callId, number); break;
        case cteTRetrieveCall: result = api->RetrieveCall(callId, number); break;
        case cteTDeflectCall: result = api->DeflectCall(callId, destination); break;
        case cteTMakeCall: result = api->MakeCall(number, destination); break;
        case cteTDirectTransfer: result = api->DirectTransfer(callId, otherId, number); break;
        case cteTConsultationTransfer: result = api->ConsultationTransfer(callId, number, destination); break;
        case cteTDialCall: result = api->DialCall(callId, number, destination); break;
        case cteTAlternateCall: result = api->AlternateCall(callId, otherId, number); break;
        case cteTBlindTransfer: result = api->BlindTransfer(callId, number, destination); break;
        case cteTConferenceTransfer: result = api->ConferenceTransfer(callId, number, destination); break;
        case cteTCompleteCall: result = api->CallCompletion(callId, number, 0); break;
        case cteTDialFAC: result = api->DialFAC(callId, number, destination); break;
        case cteTDialCMC: result = api->DialCMC(callId, number, destination); break;
        default: break;
    }
    return result;
}

}  // namespace server
