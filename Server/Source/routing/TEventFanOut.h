// TEventFanOut: the routing engine's way to the notification side. It holds
// the engine's 28 On... events, the router and link trace sinks, and the
// routines that raise an event for the rest of the engine: the error reports
// (OnErrorEvent), the client answers (OnClientResponseEvent) and a device's
// current calls (OnDeviceCallEvent). Owned by TICDEnvironment, which names
// each event by a reference member of the same name and forwards its trace,
// report and answer entry points here.
//
// Threads and locks: an event is raised on the thread of the routine that
// raises it, under whatever locks that routine holds (normally the routing
// thread under the routing lock); nothing here takes an engine lock. The
// trace sinks have a leaf lock of their own, never held while a sink runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "Server/Source/telephony/CommonTelephony.h"
#include "common/platform/TDateTime.h"

namespace server {

class TICDEnvironment;
class TBaseQueue;
class TDeviceQueueItem;
class TICDCallInformation;
class TICDCallItem;
class TICDClientConn;
class TICDQueueDetails;
class TQueueAgentDeviceInstance;
struct TClientRequest;
struct TCTCallEventValues;

class TEventFanOut {
public:
    using TTraceSink = std::function<void(const std::string&)>;

    explicit TEventFanOut(TICDEnvironment& env);
    TEventFanOut(const TEventFanOut&) = delete;
    TEventFanOut& operator=(const TEventFanOut&) = delete;

    // ---- traces
    void SetRouterTrace(TTraceSink sink, bool on);
    void SetLinkTrace(TTraceSink sink, bool on);
    bool RouterTraceOn() const { return routerTraceOn_.load(std::memory_order_relaxed); }
    bool LinkTraceOn() const { return linkTraceOn_.load(std::memory_order_relaxed); }
    // "|R|" + text to the router sink (tried twice) while the router trace
    // is on, so a line nobody tested the switch for stays out of the log
    // while the trace is off; never throws. TraceLink likewise.
    void TraceRouter(const std::string& text) noexcept;
    void TraceLink(const std::string& text) noexcept;
    // Drops both sinks and turns both traces off (the engine's shutdown).
    void CloseTraces();

    // ---- error reports (OnErrorEvent)
    // Inside a catch block: raises OnErrorEvent "6000" with the exception's
    // class name and message ("6001" when that fails); never throws.
    void ReportException(const std::string& subCode, const std::string& information) noexcept;
    void ReportError(const std::string& subCode, const std::string& description,
                     const std::string& information) noexcept;
    // Raises OnErrorEvent; when the handler throws, once more as "6001".
    void FireError(const std::string& code, const std::string& subCode, const std::string& description,
                   const std::string& information) noexcept;

    // ---- client answers (OnClientResponseEvent) and a device's calls
    void PostClientResponse(TICDClientConn* client, int32_t resultCode, int32_t transactionNumber,
                            common::TDateTime time);
    void PostClientDataResponse(TICDClientConn* client, int32_t resultCode, const std::string& data,
                                int32_t transactionNumber, common::TDateTime time);
    // Answers the client the call holds, once.
    void ProcessClientCallResponse(TICDCallItem* call, int32_t resultCode, common::TDateTime time);
    // Answers the request's client once: clears it, then raises the response.
    void AnswerRequest(TClientRequest& request, int32_t resultCode);
    // Raises OnDeviceCallEvent for each current call of a device at which a
    // client is logged on.
    void ReportDeviceCalls(TDeviceQueueItem* device);

    // ---- the 28 events
    std::function<void(TICDCallInformation*)> OnCallTagsEvent;
    std::function<void(TDeviceQueueItem*)> OnDeviceFeatureEvent;
    // A call at an agent's device outside a queue: the device, the CT event
    // code, the call information of the call's side there, the event's cause
    // and its further value, the time.
    std::function<void(TDeviceQueueItem* device, int32_t event, TICDCallInformation*, int32_t cause, int32_t value,
                       common::TDateTime)>
        OnAgentCallInfoEvent;
    std::function<void(TICDEnvironment*, TBaseQueue*, TICDCallInformation*, int32_t, common::TDateTime)>
        OnQueueRoutedEvent;
    std::function<void(TICDEnvironment*, const std::string&, TICDCallInformation*, int32_t, common::TDateTime)>
        OnDeviceRoutedEvent;
    std::function<void(TICDEnvironment*, int32_t kind, int32_t status, TDeviceQueueItem*, common::TDateTime)>
        OnAgentStatusEvent;
    std::function<void(TICDEnvironment*, int32_t media, TICDCallInformation*, int32_t state, common::TDateTime)>
        OnCallStateEvent;
    std::function<void(TICDEnvironment*, TQueueAgentDeviceInstance*, int32_t media, TICDCallInformation*, int32_t ace,
                       int32_t kind, int32_t number, common::TDateTime)>
        OnAgentCallStateEvent;
    // A transfer: the partner's record, the primary (transferred) call's
    // record at the transferring device, the secondary (enquiry) call's
    // record there (nullptr when it has none), the transferring device, the
    // destination call's record, the destination device, whether the
    // destination had answered (a consultation transfer), the time.
    std::function<void(TICDCallInformation*, TICDCallInformation*, TICDCallInformation*, TDeviceQueueItem*,
                       TICDCallInformation*, TDeviceQueueItem*, bool, common::TDateTime)>
        OnCallTransferEvent;
    std::function<void(TICDCallInformation*, TICDCallInformation*, TDeviceQueueItem*, TICDCallInformation*,
                       TDeviceQueueItem*, int32_t, common::TDateTime)>
        OnCallRedirectionEvent;
    std::function<void(TICDCallItem*, TDeviceQueueItem*, int32_t vrt, int64_t data, common::TDateTime)>
        OnVoiceRequestEvent;
    // data: nullptr for a plain confirmation or failure.
    std::function<void(TICDClientConn*, int32_t code, int32_t transactionNumber, const std::string* data,
                       common::TDateTime)>
        OnClientResponseEvent;
    std::function<void(TICDClientConn*, TBaseQueue*, TICDCallInformation*, int32_t, int32_t, int32_t,
                       common::TDateTime)>
        OnCallInfoEvent;
    std::function<void(bool ctLinkUp, int32_t reason)> OnCTServerStatusEvent;
    std::function<void(TICDEnvironment*, TDeviceQueueItem*, TICDCallInformation*, common::TDateTime)>
        OnCallInfoChangeEvent;
    std::function<void(TICDEnvironment*, TDeviceQueueItem*, TICDCallInformation*, int32_t, common::TDateTime)>
        OnCallInfoChangeExEvent;
    std::function<void(TBaseQueue*, TICDCallInformation*, int32_t data, int32_t cause, common::TDateTime)>
        OnQueueCallChangeEvent;
    std::function<void(TDeviceQueueItem*, TICDCallInformation*, int32_t media, int32_t cause, int32_t state,
                       common::TDateTime)>
        OnDeviceCallEvent;
    std::function<void(TDeviceQueueItem*, bool&)> OnDeviceMonitoredQuery;
    std::function<void(TDeviceQueueItem*, int32_t callIndex)> OnDeviceCCEvent;
    std::function<void(void*, const std::string&)> OnDeviceMCEvent;
    std::function<void(int32_t, int32_t, TQueueAgentDeviceInstance*, void*)> OnCompletionEvent;
    std::function<void(TICDCallInformation*, void*)> OnRouteGatewayEvent;
    std::function<void(TICDQueueDetails*)> OnQueueStatusEvent;
    std::function<void(TICDEnvironment*, int32_t, TDeviceQueueItem*, int32_t, void*, const std::string&)>
        OnCTEnvironmentEvent;
    std::function<void(TICDEnvironment*, TDeviceQueueItem*, TICDCallInformation*, const TCTCallEventValues&)>
        OnCTCallEvent;
    std::function<void(TICDEnvironment*, const TTAPIMediaEvent&, int32_t, void*)> OnCTMediaEvent;
    std::function<void(TICDEnvironment*, const std::string& errorCode, const std::string& subCode,
                       const std::string& description, const std::string& information)>
        OnErrorEvent;

private:
    void TraceTo(const TTraceSink& sink, const char* prefix, const std::string& text) noexcept;

    TICDEnvironment& env_;
    std::mutex traceLock_;  // never held while another is taken: guards the sinks
    TTraceSink routerSink_;
    TTraceSink linkSink_;
    std::atomic<bool> routerTraceOn_{false};
    std::atomic<bool> linkTraceOn_{false};
};

}  // namespace server
