// The value-to-text tables of the routing engine's enumerations as the
// reports print them, each with its own form for a value that names no
// member.
#include "Server/Source/service/reports/RouterReports.h"

#include <cmath>
#include <initializer_list>

namespace server {
namespace {

// The member name of `value` in `names` (indexed from 0), else nullptr.
const char* NameOf(int32_t value, std::initializer_list<const char*> names)
{
    // The range check has to precede the indexing, since the values come in as plain integers.
    // Negative values are turned away first, so the comparison with the table size stays signed.
    if (value < 0 || value >= static_cast<int32_t>(names.size())) return nullptr;
    const char* name = names.begin()[value];
    // An empty string marks a gap: it keeps the later names at their own index while its value is
    // treated as unnamed. Removing such an entry would shift every name after it.
    return name != nullptr && *name != '\0' ? name : nullptr;
}

// Callers build the fallback text before the lookup result is known, so it must be valid for every
// value, named or not.
std::string Or(const char* name, const std::string& unknown) { return name != nullptr ? name : unknown; }

std::string Bracketed(const char* prefix, int32_t value) { return prefix + std::string("[") + std::to_string(value) + "]"; }

}  // namespace

std::string DistributionTypeText(int32_t v)
{
    return Or(NameOf(v, {"distLongestWaiting", "distCircular", "distTerminal", "distCircularPrty"}), Bracketed("?????", v));
}

std::string VoiceMessageTypeText(int32_t v)
{
    return Or(NameOf(v, {"vmtStandard", "vmtQueuePosition", "vmtEstimatedAnswer", "vmtScript"}),
              Bracketed("vmt???? ", v));
}

std::string CallMediaText(int32_t v) { return Or(NameOf(v, {"mptTelephony", "mptData", "mptState"}), Bracketed("?????", v)); }

std::string CallTypeText(int32_t v)
{
    return Or(NameOf(v, {"rctUnknownCall", "rctQueueCall", "rctHeldCall", "rctAgentEnquiryCall", "rctVoiceEnquiryCall",
                         "rctAgentCall", "rctRedirectedCall"}),
              Bracketed("?????", v));
}

std::string CallOrientationText(int32_t v) { return Or(NameOf(v, {"rotInbound", "rotOutbound"}), Bracketed("?????", v)); }

std::string RouteProcessText(int32_t v)
{
    return Or(NameOf(v, {"rpNone", "rpAwaitingAllocation", "rpSystemAllocation", "rpRedirectionAllocation",
                         "rpRedirectionCompletion", "rpCallRouteOffline"}),
              Bracketed("????? ", v));
}

std::string RedirectionAssignmentText(int32_t v)
{
    // The unnamed form uses parentheses here, not brackets: 4 prints as rae(4).
    return Or(NameOf(v, {"raeNone", "raeOffline", "raeCall", "raeVoid"}), "rae(" + std::to_string(v) + ")");
}

std::string RedirectionStatusText(int32_t v)
{
    // An unnamed value follows the prefix directly, so 8 prints as rse8.
    return Or(NameOf(v, {"rseInitial", "rseDeflection", "rsePrepare", "rseEnquiryDial", "rseEnquiryAlerting",
                         "rseEnquiryFailed", "rseEnquiryPendingTransfer", "rseEnquiryTransferred"}),
              "rse" + std::to_string(v));
}

// The named values run from 0 to 18 with one gap: 6 gives rsrOflowExternal, 7 gives rsr7, 8 gives
// rsrOutOfHours and 19 gives rsr19.
std::string RedirectionReasonText(int32_t v)
{
    // 7 names no reason.
    return Or(NameOf(v, {"rsrAutomatic", "rsrOflowMaxWait", "rsrOflowMaxLimit", "rsrOflowNoAgents", "rsrOflowNoVoice",
                         "rsrOflowRouteError", "rsrOflowExternal", "", "rsrOutOfHours", "rsrFwdNoLogin", "rsrFwdAlways",
                         "rsrFwdBusy", "rsrFwdNoAnswer", "rsrTransfer", "rsrCampon", "rsrPark", "rsrIVR",
                         "rsrOutOfService", "rsrOther"}),
              "rsr" + std::to_string(v));
}

std::string RouteStatusText(int32_t v)
{
    return Or(NameOf(v, {"rsInitial", "rsDeflected", "rsPrepare", "rsEnquiryDial", "rsEnquiryDialing",
                         "rsEnquiryAlerting", "rsEnquiryFailed", "rsEnquiryConnected", "rsEnquiryTransferred"}),
              Bracketed("????? ", v));
}

std::string AgentStatusText(int32_t v)
{
    return Or(NameOf(v, {"AG_NOT_READY", "AG_NULL", "AG_READY", "AG_WORK_NOT_READY", "AG_WORK_READY", "AG_PROCESSING"}),
              Bracketed("?????", v));
}

std::string DeliveryTypeText(int32_t v)
{
    return Or(NameOf(v, {"ddtStrict", "ddtCallNoProgress", "ddtAlways"}), Bracketed("?????", v));
}

std::string VoicePortStateText(int32_t v)
{
    return Or(NameOf(v, {"vpsAvailable", "vpsAllocated", "vpsActive", "vpsStopped", "vpsDeallocate"}),
              Bracketed("vps?", v));
}

std::string DeviceClassText(int32_t v)
{
    // An unknown class gives an empty string, so the value itself is lost; dcUnknown appears only
    // for 0.
    return Or(NameOf(v, {"dcUnknown", "dcAgent", "dcGateway", "dcVoice", "dcTrunk", "dcQueuing"}), "");
}

// Several kinds may be set at once, so the result is a comma-separated list: 48, which is 32 plus
// 16, gives dtUser,dtVoiceMail. No flags give an empty string, and bit 7 has no entry, so 128
// alone is also empty.
std::string DeviceTypeText(uint8_t kinds)
{
    // Bit order of the flags: gateway 0, voice 1, park 2, service 3,
    // voice mail 4, user 5, unknown 6; the names in the report's own order.
    struct TFlag {
        bool Set;
        const char* Name;
    };
    // Output follows the order of this table, not the bit order, which is why voice mail stands
    // last although its bit is below those of user and unknown.
    const TFlag flags[] = {{(kinds & 1u) != 0, "dtGateway"}, {(kinds & 2u) != 0, "dtVoice"},
                           {(kinds & 4u) != 0, "dtPark"},    {(kinds & 8u) != 0, "dtService"},
                           {(kinds & 32u) != 0, "dtUser"},   {(kinds & 64u) != 0, "dtUnknown"},
                           {(kinds & 16u) != 0, "dtVoiceMail"}};
    std::string text;
    for (const TFlag& f : flags) {
        if (!f.Set) continue;
        // The comma is added only once a name is present, so skipped flags leave no stray
        // separators.
        if (!text.empty()) text += ',';
        text += f.Name;
    }
    return text;
}

std::string DeliveryObjectTypeText(int32_t v)
{
    return Or(NameOf(v, {"rcdSystem", "rcdICDQueue", "rcdICDAgent", "rcdCallFilter"}), Bracketed("rcd????? ", v));
}

std::string ServiceIndText(int32_t v)
{
    // An unnamed value prints as the bare number, so 3 gives 3.
    return Or(NameOf(v, {"oosInactive", "oosActive", "oosOutOfHours"}), std::to_string(v));
}

std::string RedirectionTypeText(int32_t v)
{
    // 0 names no type.
    return Or(NameOf(v, {"", "ICDRT_TYPE_NONE", "ICDRT_TYPE_DEVICE", "ICDRT_TYPE_QUEUE", "ICDRT_TYPE_AGENT"}),
              std::to_string(v));
}

std::string MonitorTypeText(int32_t v) { return Or(NameOf(v, {"rcmSupervisor", "rcmWallboard"}), Bracketed("rcm????", v)); }

std::string HandlingTypeText(int32_t v) { return Or(NameOf(v, {"rchAgent", "rchOperator"}), Bracketed("rch????? ", v)); }

std::string QueueAgentHandlingTypeText(int32_t v) { return Or(NameOf(v, {"rqhAgent"}), Bracketed("rqh????? ", v)); }

std::string BroadcastEventTypeText(int32_t v)
{
    return Or(NameOf(v, {"betStatusSummary", "betDeviceStatus", "betAgent", "betWallboard", "betFullSummary"}),
              Bracketed("bet", v));
}

std::string RuntimeEventTypeText(int32_t v)
{
    return Or(NameOf(v, {"rteBroadcast", "rteOutOfHoursEvent", "rteSystemStatus", "rteSummaryLog", "rteEndOfDay",
                         "rteServiceStart", "rteDBTidyUp"}),
              Bracketed("rte", v));
}

std::string VoiceEventTypeText(int32_t v)
{
    return Or(NameOf(v, {"vetNone", "vetRegister", "", "vetUnregister", "vetGetPort", "vetPlayMsg", "vetStopMsg", "",
                         "", "vetFreePort"}),
              Bracketed("vet???", v));
}

std::string CTRequestKindText(int32_t v)
{
    // Named kinds run from 1 to 11. 0 and values past the end give an empty string, so the text
    // does not show which unnamed value it was.
    return Or(NameOf(v, {"", "cteTAnswerCall", "cteTClearCall", "cteTHoldCall", "cteTRetrieveCall", "cteTDeflectCall",
                         "cteTMakeCall", "cteTDirectTransfer", "cteTConsultationTransfer", "cteTDialCall",
                         "cteTAlternateCall", "cteTDefaultRequest"}),
              "");
}

std::string ReportDateTimeText(common::TDateTime value)
{
    // Subtracting the floor leaves the fraction of the day, from 0 up to 1, for dates before the
    // zero day as well: -1.25 gives 0.75.
    const double time = value.Value - std::floor(value.Value);
    // Whole numbers leave a fraction of exactly 0, so the direct comparison works. 45000.0 prints
    // the date only and 45000.5 adds 12:00:00; a moment exactly at midnight therefore also prints
    // without a time.
    if (time == 0.0) return common::FormatDateTime("dd/mm/yyyy", value);
    return common::FormatDateTime("dd/mm/yyyy hh:nn:ss", value);
}

}  // namespace server
