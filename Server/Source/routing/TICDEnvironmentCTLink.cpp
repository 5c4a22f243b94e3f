// The environment's CT entry points: each hands over to the CT gateway
// (TCTGateway.cpp), which owns the driver wrapper and the pending requests.
#include "Server/Source/routing/TCTGateway.h"
#include "Server/Source/routing/TICDEnvironment.h"

namespace server {

// ---- driver wrapper, login, callbacks

void TICDEnvironment::HookCTCallbacks() { ctGateway_->HookCallbacks(); }
// Like the forwarders around it, this dereferences ctGateway_ without a check, so the gateway has
// to exist before the callbacks are hooked and until they are unhooked.
void TICDEnvironment::UnhookCTCallbacks() { ctGateway_->UnhookCallbacks(); }

// The gateway's result goes back unchanged, here and in LogoutServer.
int32_t TICDEnvironment::LoginServer(uint32_t threadHandle, std::string_view userName, std::string_view applicationName,
                                     std::string_view driverName, std::string_view password)
{
    // The string views are passed on without a copy, so the caller's buffers have to stay valid at
    // least until this call returns.
    return ctGateway_->LoginServer(threadHandle, userName, applicationName, driverName, password);
}

int32_t TICDEnvironment::LogoutServer() { return ctGateway_->LogoutServer(); }

void TICDEnvironment::SetLineEventPrefetch(std::function<void(const TTAPILineEvent&)> prefetch)
{
    // The callback is taken by value and moved on, which avoids a second copy; prefetch must not
    // be used after this line.
    ctGateway_->SetLineEventPrefetch(std::move(prefetch));
}

bool TICDEnvironment::HasLineEventPrefetch() { return ctGateway_->HasLineEventPrefetch(); }
void TICDEnvironment::CTDeviceEventNotify(const TTAPILineEvent& event) { ctGateway_->DeviceEventNotify(event); }
void TICDEnvironment::CTSystemEventNotify(const TTAPIEnvironmentEvent& event) { ctGateway_->SystemEventNotify(event); }
void TICDEnvironment::CTErrorNotify(int32_t kind, const std::string& text) { ctGateway_->ErrorNotify(kind, text); }

void TICDEnvironment::CTConfirmationNotify(const TTAPIConfirmation& confirmation)
{
    ctGateway_->ConfirmationNotify(confirmation);
}

void TICDEnvironment::CTMediaEventNotify(const TTAPIMediaEvent& event) { ctGateway_->MediaEventNotify(event); }

// ---- pending CT requests

int32_t TICDEnvironment::ResponseTimeoutMs() const { return ctGateway_->ResponseTimeoutMs(); }

// Answered by the call store, not the gateway. HandleDeleteCall frees call items, so a pointer
// kept across events may dangle; the id travels with it because an address alone cannot tell a
// call from a later one allocated at the same place.
bool TICDEnvironment::IsLiveCall(const TICDCallItem* call, int32_t callId) const
{
    return callStore_->IsLiveCall(call, callId);
}

void TICDEnvironment::CTRecoveryDP(int32_t result, TICDCTEvent kind, int32_t retries, const std::string& destination,
                                   TDeviceQueueItem* device, TICDCallItem* secondCall, TICDCallItem* call,
                                   bool repeated)
{
    // secondCall comes before call, here and in CTInlineRecoveryDP. Both have the same type, so
    // swapping them would compile unnoticed.
    ctGateway_->CTRecoveryDP(result, kind, retries, destination, device, secondCall, call, repeated);
}

void TICDEnvironment::CTInlineRecoveryDP(TICDClientConn* client, int32_t transactionNumber,
                                         const std::string& destination, TDeviceQueueItem* device,
                                         TICDCallItem* secondCall, TICDCallItem* call, TICDCTEvent kind, int32_t result)
{
    // Here kind and result close the list, while CTRecoveryDP opens with result and then kind.
    ctGateway_->CTInlineRecoveryDP(client, transactionNumber, destination, device, secondCall, call, kind, result);
}

void TICDEnvironment::CTConfirmationEvent(const TTAPIConfirmation& confirmation)
{
    ctGateway_->ConfirmationEvent(confirmation);
}

// The timer item is passed by non-const reference, so the gateway works on the caller's own item
// and not on a copy.
void TICDEnvironment::HandleCTResponseExpiry(TTimerEventQueueItem& event) { ctGateway_->HandleResponseExpiry(event); }
void TICDEnvironment::HandleCTRecovery(TTimerEventQueueItem& event) { ctGateway_->HandleRecovery(event); }

void TICDEnvironment::CTGatewayRecoveryEventTerminate(TICDCallItem* call, TDeviceQueueItem* device)
{
    ctGateway_->RecoveryEventTerminate(call, device);
}

// ---- call control (TCTGatewayCallControl.cpp)

void TICDEnvironment::HandleCallControlRequest(TTimerEventQueueItem& event) { ctGateway_->HandleCallControlRequest(event); }
void TICDEnvironment::HandleCallControl(TTimerEventQueueItem& event) { ctGateway_->HandleCallControl(event); }

}  // namespace server
