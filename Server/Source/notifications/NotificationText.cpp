/*
 * Turns numeric codes into text and does date-time arithmetic in whole seconds. Trace names mostly
 * go through EnumName, which indexes a list by the value, so the order of a list is its numbering.
 * The reason and link lookups answer a value they do not know with empty strings instead of
 * failing. Nothing is kept between calls, so the functions may run on several threads at once.
 */
#include "Server/Source/notifications/NotificationText.h"

#include <cmath>
#include <limits>

#include "Server/Source/model/TFixedText.h"

namespace server::notifications {

std::string EnumName(int32_t value, std::initializer_list<const char*> names)
{
    // The sign is tested before the cast, because a negative value cast to size_t would become a
    // huge index. A null entry marks a gap in the numbering and falls through to the "? [n]" form.
    if (value >= 0 && static_cast<size_t>(value) < names.size()) {
        const char* name = names.begin()[value];
        if (name != nullptr) return name;
    }
    return "? [" + std::to_string(value) + "]";
}

std::string QueueTypeText(int32_t type)
{
    return EnumName(type, {"qtRouter", "qtICD", "qtAgent", "qtScript", "qtApplication", "qtConsole", "qtHolding",
                           "qtHunt", "qtService", "qtOutbound"});
}

std::string AgentCallEventText(int32_t event)
{
    return EnumName(event, {"aceCallExpired", "aceCallDelivered", "aceCallAccepted", "aceCallConnected",
                            "aceCallHeld", "aceCallWorkNotReady", "aceCallCompletion", "aceCallFinish",
                            "aceCallAlerting"});
}

std::string RouteReasonText(int32_t reason)
{
    // The repeated names are deliberate positions: 1 to 7 all print as overflow and 9 to 12 as
    // forwarding. Dropping a repeat would shift the names after it.
    return EnumName(reason, {"rsrAutomatic", "rsrOverflow", "rsrOverflow", "rsrOverflow", "rsrOverflow",
                             "rsrOverflow", "rsrOverflow", "rsrOverflow", "rsrOutOfHours", "rsrForwarding",
                             "rsrForwarding", "rsrForwarding", "rsrForwarding", "rsrTransfer", "rsrCampon", "rsrPark",
                             "rsrIVR", "rsrOutOfService", "rsrOther"});
}

std::string CallStateText(int32_t state)
{
    return EnumName(state, {"csCreate", "csAlerting", "csConnected", "csHeld", "csDisconnect"});
}

std::string CompletionTypeText(int32_t type)
{
    // The names start at 1, so a null fills position 0 to keep index and value equal. Type 2 gives
    // "cctUserDefined"; 0 and 5 give "cct?[0]" and "cct?[5]".
    if (type >= 1 && type <= 4) return EnumName(type, {nullptr, "cctLoggedOut", "cctUserDefined", "cctExpired", "cctNoCapability"});
    return "cct?[" + std::to_string(type) + "]";
}

std::string ClientTypeText(int32_t type)
{
    return EnumName(type, {"ctAgent", "ctSupervisor", "ctWallBoard", "ctApplication", "ctOperator"});
}

std::string CauseCodeText(int32_t cause)
{
    switch (cause) {
    case 6: return "EC_CALL_FORWARD_ALWAYS";
    case 7: return "EC_CALL_FORWARD_BUSY";
    case 8: return "EC_CALL_FORWARD_NO_ANSWER";
    case 9: return "EC_CALL_FORWARD";
    case 11: return "EC_CALL_PICKUP";
    case 25: return "EC_PARK";
    case 27: return "EC_RECALL";
    case 28: return "EC_REDIRECTED";
    default: return "EC_????" + ("(" + std::to_string(cause)) + ")";
    }
}

bool RouteReasonCodes(int32_t reason, std::string& code, std::string& reference)
{
    struct TEntry {
        const char* Code;
        const char* Reference;
    };
    // Indexed by the same reason numbers as RouteReasonText, so the two lists must stay in step:
    // reason 8 is "rsrOutOfHours" there and "OOHRS" here.
    static const TEntry table[] = {
        {"AUTO", "RSN000050"},  {"OFMWL", "RSN000074"}, {"OFMQL", "RSN000073"}, {"OFNQA", "RSN000075"},
        {"OFNVC", "RSN000115"}, {"OFRER", "RSN??????"}, {"OFEXT", "RSN??????"}, {"OFEMG", "RSN??????"},
        {"OOHRS", "RSN000052"}, {"FWDNL", "RSN000090"}, {"FWDIM", "RSN000087"}, {"FWDBY", "RSN000088"},
        {"FWDNA", "RSN000089"}, {"RECAL", "RSN??????"}, {"CMPON", "RSN??????"}, {"CPARK", "RSN??????"},
        {nullptr, nullptr},     {"OOSRV", "RSN??????"}, {"OTHER", "RSN000054"},
    };
    // Both outputs are cleared on failure, so a caller that reuses its strings does not keep the
    // previous row's codes.
    if (reason < 0 || reason >= static_cast<int32_t>(std::size(table)) || table[reason].Code == nullptr) {
        code.clear();
        reference.clear();
        return false;
    }
    code = table[reason].Code;
    reference = table[reason].Reference;
    return true;
}

bool ExpiryReasonCodes(int32_t kind, std::string& code, std::string& reference)
{
    switch (kind) {
    case 1: code = "NORES"; reference = "RSN000055"; return true;
    case 2: code = "CDROP"; reference = "RSN000056"; return true;
    case 3: code = "CFAIL"; reference = "RSN000057"; return true;
    case 4: code = "ARJCT"; reference = "RSN000103"; return true;
    case 5: code = "AREXT"; reference = "RSN000???"; return true;
    default: code.clear(); reference.clear(); return false;
    }
}

std::string QueueLinkCode(int32_t linkType)
{
    switch (linkType) {
    case 2: return "ILCAL";
    case 3: return "ILICD";
    case 5: return "ILADD";
    case 6: return "ILAA";
    case 7: return "ILIVR";
    case 8: return "ILAPP";
    case 9: return "ILCON";
    case 10: return "ILSRV";
    case 11: return "ILINT";
    case 12: return "ILOUT";
    case 13: return "ILEML";
    case 14: return "ILCDQ";
    case 15: return "ILAPQ";
    default: return {};
    }
}

int64_t WholeSeconds(common::TDateTime t) { return std::llround(t.Value * common::SecsPerDay); }

int32_t WholeSecondsBetween(common::TDateTime later, common::TDateTime earlier)
{
    // Each time is rounded before the subtraction, so the result matches the difference of the two
    // times as shown in seconds. Times of 10.6 s and 9.4 s give 11 - 9 = 2, although they lie 1.2
    // s apart.
    const int64_t d = WholeSeconds(later) - WholeSeconds(earlier);
    // An unset time is 0, and a date 45000 days later is 3888000000 seconds away, more than an
    // int32_t holds. The result is clamped so that it keeps its sign instead of wrapping.
    if (d > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (d < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

bool Unset(std::string_view column) { return column.empty() || column == kNotSupplied; }

}  // namespace server::notifications
