/*
 * Builds the text of a call-matching trace entry as one comma-separated string. The small helpers
 * each turn a label and value into an item with its own leading comma, so items can be chained in
 * any number after the unlabelled opening pair. Nothing is written to a log here: the caller gets
 * a string that holds no reference to the call.
 */
#include "console/events/CallEventTrace.h"

#include "console/model/TCallObject.h"
#include "console/model/base/TConsoleLog.h"

#include <cstdint>

namespace console {

namespace {

// Label and value are joined before quoting, so "CLI:" with 123 becomes a comma followed by
// Quoted("CLI:123").
std::string Field(const char* label, const std::string& value) { return "," + Quoted(std::string(label) + value); }

// A bool passed without YesNo would convert to this overload and appear as 1 or 0.
std::string Field(const char* label, int64_t value) { return Field(label, std::to_string(value)); }

std::string YesNo(bool value) { return value ? "Yes" : "No"; }

}  // namespace

std::string CallMatchingFoundFields(const std::string& kind, const TCallObject& call, bool withCallForRefs)
{
    // The linked call may be null; both of its ids are then given as -1, so the two items are
    // still present.
    const TCallObject* link = call.LinkCall;
    std::string fields =
        Quoted("CallMatchingFound") + "," + Quoted(kind) + Field("CTCID:", call.CTCID) + Field("IPCID:", call.IPCID) +
        Field("CTLinkCID:", link ? link->CTCID : -1) + Field("IPLinkCID:", link ? link->IPCID : -1) +
        Field("CallStatus:", call.CallStatus) + Field("CallCategory:", call.CallCategory) +
        Field("CallType:", call.CallType) + Field("CallOrigin:", call.CallOrigin) +
        Field("CallInstance:", call.CallInstance) + Field("CLI:", call.CLI) + Field("DDI:", call.DDI) +
        Field("DeliveryQueueRef:", call.DeliveryQueueRef) + Field("ArrivalQueueRef:", call.ArrivalQueueRef) +
        Field("FilterRef:", call.FilterRef) + Field("RouteTag:", call.RouteTag) +
        Field("InstigationData:", call.InstigationData) + Field("CallData:", call.CallData) +
        Field("IPPurgeInd:", YesNo(call.IPPurgeInd)) + Field("CTPurgeInd:", YesNo(call.CTPurgeInd)) +
        Field("EnquiryCall:", YesNo(call.EnquiryCall)) + Field("ConferenceController:", YesNo(call.ConferenceController)) +
        Field("ConferenceParty:", YesNo(call.GetConferenceParty())) +
        Field("ConferenceXFer:", YesNo(call.ConferenceXFer)) + Field("ServiceQCall:", YesNo(call.ServiceQCall)) +
        Field("ServiceQReason:", call.ServiceQReason) + Field("PerformBlindXFer:", YesNo(call.PerformBlindXFer)) +
        Field("AutoRetrieve:", YesNo(call.AutoRetrieve)) + Field("PerformCampon:", YesNo(call.PerformCampon));
    // These three items go in the middle, so XFerToDisplayNo and everything after it sit three
    // places later when the flag is set.
    if (withCallForRefs)
        fields += Field("UserDisplayCampon:", YesNo(call.UserDisplayCampon)) +
                  Field("CallForHdrRef:", call.CallForHdrRef) +
                  Field("OriginalCallForHdrRef:", call.OriginalCallForHdrRef);
    return fields + Field("XFerToDisplayNo:", call.XFerToDisplayNo) +
           Field("XFerToDialledNo:", call.XFerToDialledNo) + Field("XFerConnected:", YesNo(call.XFerConnected)) +
           Field("XFerPending:", YesNo(call.XFerPending)) + Field("Connected:", YesNo(call.Connected)) +
           Field("Ringingout:", YesNo(call.Ringingout)) + Field("CallFailed:", YesNo(call.CallFailed));
}

}  // namespace console
