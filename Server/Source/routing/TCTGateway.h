// TCTGateway: the routing engine's way to the CT link. It owns the CTI
// driver wrapper (its callbacks, login and logout), the table of pending CT
// requests (filed with their response timers, confirmed, timed out,
// replaced) and the hand-over of a failed request to the CT request
// recovery, and the call-control requests: a client's at its own device
// and the engine's deferred ones. Owned by TICDEnvironment, whose entry
// points of the same names forward to it; it reaches the rest of the engine
// (events, timers, traces, client answers, the call lists) through the
// environment.
//
// Threads and locks: the driver's callbacks (driver thread) only run the
// line-event prefetch under its own lock and post to the routing thread's CT
// loop; everything else runs on the routing thread under the routing lock,
// as the environment's CT entry points always have. The pending-request
// table and the timer list are leaf locks of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Server/Source/telephony/CommonTelephony.h"
#include "Server/Source/telephony/TICDCTEventList.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TICDEnvironment;
class TICDCallItem;
class TICDClientConn;
class TDeviceQueueItem;
class TTimerEventQueueItem;

class TCTGateway {
public:
    explicit TCTGateway(TICDEnvironment& env);
    ~TCTGateway();
    TCTGateway(const TCTGateway&) = delete;
    TCTGateway& operator=(const TCTGateway&) = delete;

    // ---- the driver wrapper, login, callbacks
    ITTSAPI* API() const { return api_.get(); }
    void SetAPI(std::unique_ptr<ITTSAPI> api) { api_ = std::move(api); }
    std::unique_ptr<ITTSAPI> TakeAPI() { return std::move(api_); }
    // Frees the driver wrapper (the engine's last step at shutdown).
    void ReleaseAPI() { api_.reset(); }
    void HookCallbacks();
    void UnhookCallbacks();  // all but the error callback
    int32_t LoginServer(uint32_t threadHandle, std::string_view userName, std::string_view applicationName,
                        std::string_view driverName, std::string_view password);
    int32_t LogoutServer();

    // ---- the driver's callbacks (driver thread): copied into messages of
    // the routing thread's CT loop
    void SetLineEventPrefetch(std::function<void(const TTAPILineEvent&)> prefetch);
    bool HasLineEventPrefetch();
    void DeviceEventNotify(const TTAPILineEvent& event);
    void SystemEventNotify(const TTAPIEnvironmentEvent& event);
    void ErrorNotify(int32_t kind, const std::string& text);
    void ConfirmationNotify(const TTAPIConfirmation& confirmation);
    void MediaEventNotify(const TTAPIMediaEvent& event);

    // ---- pending CT requests (routing thread)
    TICDCTEventList& Requests() { return *requests_; }
    // Frees the table (the engine's shutdown, before its event lists).
    void ReleaseRequests() { requests_.reset(); }
    int32_t ResponseTimeoutMs() const;
    // `repeated`: the result of the recovery's own repeat (TICDCTEventItem::Repeated).
    void CTRecoveryDP(int32_t result, TICDCTEvent kind, int32_t retries, const std::string& destination,
                      TDeviceQueueItem* device, TICDCallItem* secondCall, TICDCallItem* call, bool repeated = false);
    void CTInlineRecoveryDP(TICDClientConn* client, int32_t transactionNumber, const std::string& destination,
                            TDeviceQueueItem* device, TICDCallItem* secondCall, TICDCallItem* call, TICDCTEvent kind,
                            int32_t result);
    void ConfirmationEvent(const TTAPIConfirmation& confirmation);
    // Timer handler of teCTResponseExpiry; FIFO handler of teCTRecovery.
    void HandleResponseExpiry(TTimerEventQueueItem& event);
    void HandleRecovery(TTimerEventQueueItem& event);
    void RecoveryEventTerminate(TICDCallItem* call, TDeviceQueueItem* device);

    // ---- call control (TCTGatewayCallControl.cpp; routing thread, routing
    // lock held): a client's call-control request at its own device
    // (teCallControlRequest) and the engine's deferred call-control action
    // (teCallControl).
    void HandleCallControlRequest(TTimerEventQueueItem& event);
    void HandleCallControl(TTimerEventQueueItem& event);

private:
    std::unique_ptr<TICDCTEventItem> BuildItem(int32_t invokeId, TICDCTEvent kind, TICDCallItem* call,
                                               TICDCallItem* secondCall, TDeviceQueueItem* device,
                                               const std::string& destination);
    // Files an accepted request with its response timer; a request it
    // replaces loses its timer and its client is answered.
    void RegisterPendingRequest(std::unique_ptr<TICDCTEventItem> item);

    TICDEnvironment& env_;
    std::unique_ptr<ITTSAPI> api_;
    std::unique_ptr<TICDCTEventList> requests_;
    TRankedMutex<TLockRank::LinePrefetch> linePrefetchLock_;
    std::function<void(const TTAPILineEvent&)> linePrefetch_;
};

}  // namespace server
