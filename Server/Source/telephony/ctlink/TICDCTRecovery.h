// TICDCTRecovery: what the routing engine does when a call-control request
// to the CTI driver failed, at once, in its confirmation or by time-out:
// simple requests are sent once more, failed transfers give the call back
// and set its retry timer, and a call that keeps failing is dropped at the
// device (CallError).
//
// Attached to one environment for its life: it takes the environment's
// OfflineRecovery seam, which the routing thread calls on its own thread
// under the routing lock. The recovery's own driver requests are
// fire-and-forget (their results are only traced), except the repeat of an
// answer, clear, hold or retrieve, which is followed like the request: when
// it fails too, a call being delivered goes back to its queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Server/Source/telephony/TICDCTEventItem.h"
#include "common/SeamMembers.h"
#include "common/platform/cti/ttapi.h"

namespace server {

using common::TSeamMember;
using common::TSeamMembers;

class TDeviceQueueItem;
class TICDCallInformation;
class TICDCallItem;
class TICDConnectionItem;
class TICDEnvironment;

class TICDCTRecovery {
public:
    explicit TICDCTRecovery(TICDEnvironment& environment);
    ~TICDCTRecovery();
    TICDCTRecovery(const TICDCTRecovery&) = delete;
    TICDCTRecovery& operator=(const TICDCTRecovery&) = delete;

    // ---- seams (each called only when set)
    // Drops the call at the connection's device and tidies the connection
    // and the call away (the call tracker's DropConnection).
    std::function<void(TICDConnectionItem*, const std::string& tag, const std::string& tappingTag)> DropConnection;
    // Engine routines: clearing a consult call at its redirection device,
    // the call arrival processing (the call answered or held again).
    std::function<void(TICDCallItem*)> ClearRedirectionCall;
    std::function<void(TICDCallItem*)> ProcessCallArrival;
    // The next step of a call's outgoing voice interaction.
    std::function<void(TICDCallItem*)> AdvanceVoiceAction;
    // Every seam above, for the start-up check.
    TSeamMembers SeamMembers() const
    {
        return {
            BRENVO_SEAM(DropConnection),
            BRENVO_SEAM(ClearRedirectionCall),
            BRENVO_SEAM(ProcessCallArrival),
            BRENVO_SEAM(AdvanceVoiceAction),
        };
    }

    void OfflineRecovery(TICDCTEventItem& item);
    // Counts the call's error; `exhausted`: drops it at the device.
    void CallError(TICDCallItem* call, TDeviceQueueItem* device, bool exhausted, const std::string& type);

private:
    // The call is still the one the request was for (the pointer alone may
    // have been reused by a newer call).
    bool Live(TICDCallItem* call, int32_t callId) const;
    TICDConnectionItem* ConnectionAt(TICDCallItem* call, TDeviceQueueItem* device) const;
    // The routing thread's step number, which the recovery's exception
    // reports give as "DebugCode=".
    void SetStep(int32_t step);
    std::string StepText() const;
    // The recovery of the item's kind.
    void RunKind(TICDCTEventItem& item);
    void Repeat(TICDCTEventItem& item);
    // A simple request failed again after its repeat: a call being
    // delivered to an agent goes back to its queue (its error counted, so
    // that a call that keeps failing is tidied away), to be offered again.
    void RepeatFailed(TICDCTEventItem& item);
    // The blind transfer's recovery, or with `deflection` the deflection's.
    void BlindTransfer(TICDCTEventItem& item, bool deflection);
    void CompleteCall(TICDCTEventItem& item);
    void DirectTransfer(TICDCTEventItem& item);
    void ConsultationTransfer(TICDCTEventItem& item);
    // The call is not being purged and stands connected or held (with
    // `ringing` also alerting) at the device; the transfers' first trace.
    bool Standing(TICDCallItem* call, TDeviceQueueItem* device, bool ringing) const;
    void TraceStart(const std::string& kind, const TICDCTEventItem& item);
    // The call's recoveries are used up (counter and expiry).
    bool Exhausted(TICDCallItem* call) const;
    void TraceVoiceInProgress(const std::string& kind, TICDCallItem* call, TDeviceQueueItem* device);
    // The call's queue ends its agent call and the call waits for a new
    // allocation, its agent free again.
    void GiveBackFromAgent(TICDCallItem* call);
    // Before a failed completion goes back to its queue: with no pending
    // events, or for a transfer, its pending events end and a queue that
    // enumerates its calls reports the change (with `data`).
    void PendingEventsAndQueuedCallChange(TICDCallItem* call, int32_t data);
    void ExceptionWrapup(TICDCallItem* call, const std::string& kind);
    // True when the call had a current action, now rescheduled.
    bool RetryCurrentAction(TICDCallItem* call, const std::string& kind);
    void AnswerClient(TICDCallItem* call, int32_t result);
    void BackToQueue(TICDCallItem* call);
    void Trace(const std::string& line);
    bool Tracing() const;

    TICDEnvironment& env_;
};

}  // namespace server
