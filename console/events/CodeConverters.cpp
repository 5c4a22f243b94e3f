/*
 * Turns numeric call, driver and request codes into the names written to the log. Nearly every
 * function keeps a constant table, built on its first call, and passes it with the code to
 * CodeName, which supplies the name or the "Unknown(...)" text. Two functions decide some codes
 * before a table is consulted: GP_GetCallData overrides a few values and hands the rest to
 * GP_GetCTEventCause, and GP_GetCTResult formats positive values as invoke identifiers. The
 * functions share no changing state and can be called in any order.
 */
#include "console/events/CodeConverters.h"

#include "console/events/CodeNames.h"

#include <map>

namespace console {

// The codes run from 101 to 105 and then jump to 110, so 106 gives "Unknown(106)".
std::string GP_GetCTProcessType(int32_t code)
{
    static const TCodeNames names = {{101, "PEVT_FEATURE_STATE"},     {102, "PEVT_NORMAL_STATE"},
                                     {103, "PEVT_TRANSFERRED_STATE"}, {104, "PEVT_CONFERENCED_STATE"},
                                     {105, "PEVT_DIVERTED_STATE"},    {110, "PEVT_INFORMATION_CHANGE"}};
    return CodeName(names, code);
}

// The numbering has gaps, at 6, at 14 to 27, at 29 and at 31. A code in a gap comes out as its
// number, so 6 is logged as "Unknown(6)" and can still be traced.
std::string GP_GetCTEventType(int32_t code)
{
    static const TCodeNames names = {{1, "DEVT_ONHOOK"},         {2, "DEVT_OFFHOOK"},       {3, "DEVT_RINGINGIN"},
                                     {4, "DEVT_RINGINGOUT"},     {5, "DEVT_CONNECTED"},     {7, "DEVT_DEVICEFAILURE"},
                                     {8, "DEVT_NOSTATE"},        {9, "DEVT_UNDEFINED"},     {10, "DEVT_ONHOLD"},
                                     {11, "DEVT_FAIL"},          {12, "DEVT_DIALING"},      {13, "DEVT_PROCEEDING"},
                                     {28, "DEVT_MSGWAITINGIND"}, {30, "DEVT_DONOTDISTURB"}, {32, "DEVT_FORWARDING"}};
    return CodeName(names, code);
}

// Covers -1 and 1 to 40 without a gap. Zero is not a cause here and gives "Unknown(0)".
// GP_GetCallData relies on this table for its remaining codes, so an entry added or renamed here
// changes the call-data names as well.
std::string GP_GetCTEventCause(int32_t code)
{
    static const TCodeNames names = {{-1, "EC_NONE"},
                                     {1, "EC_ACTIVE_MONITOR"},
                                     {2, "EC_ALTERNATE"},
                                     {3, "EC_BUSY"},
                                     {4, "EC_CALL_BACK"},
                                     {5, "EC_CALL_CANCELLED"},
                                     {6, "EC_CALL_FORWARD_ALWAYS"},
                                     {7, "EC_CALL_FORWARD_BUSY"},
                                     {8, "EC_CALL_FORWARD_NO_ANSWER"},
                                     {9, "EC_CALL_FORWARD"},
                                     {10, "EC_CALL_NOT_ANSWERED"},
                                     {11, "EC_CALL_PICKUP"},
                                     {12, "EC_CAMP_ON"},
                                     {13, "EC_DEST_NOT_OBTAINABLE"},
                                     {14, "EC_DO_NOT_DISTURB"},
                                     {15, "EC_INCOMPATIBLE_DESTINATION"},
                                     {16, "EC_INVALID_ACCOUNT_CODE"},
                                     {17, "EC_KEY_CONFERENCE"},
                                     {18, "EC_LOCKOUT"},
                                     {19, "EC_MAINTENANCE"},
                                     {20, "EC_NETWORK_CONGESTION"},
                                     {21, "EC_NETWORK_NOT_OBTAINABLE"},
                                     {22, "EC_NEW_CALL"},
                                     {23, "EC_NO_AVAILABLE_AGENTS"},
                                     {24, "EC_OVERRIDE"},
                                     {25, "EC_PARK"},
                                     {26, "EC_OVERFLOW"},
                                     {27, "EC_RECALL"},
                                     {28, "EC_REDIRECTED"},
                                     {29, "EC_REORDER_TONE"},
                                     {30, "EC_RESOURCES_NOT_AVAILABLE"},
                                     {31, "EC_SILENT_MONITOR"},
                                     {32, "EC_TRANSFER"},
                                     {33, "EC_TRUNKS_BUSY"},
                                     {34, "EC_VOICE_UNIT_INITIATOR"},
                                     {35, "EC_MONITOR_DIGIT"},
                                     {36, "EC_GENERATETERM_DONE"},
                                     {37, "EC_GENERATETERM_CANCEL"},
                                     {38, "EC_CONFERENCE_PARTY"},
                                     {39, "EC_FAC"},
                                     {40, "EC_CMC"}};
    return CodeName(names, code);
}

// Categories are numbered from 1, so a field left at zero shows as "Unknown(0)" rather than as a
// category.
std::string GP_GetCallCategory(int32_t code)
{
    static const TCodeNames names = {{1, "ICDAC_CATEGORY_ICD"},
                                     {2, "ICDAC_CATEGORY_DDI"},
                                     {3, "ICDAC_CATEGORY_INBOUND"},
                                     {4, "ICDAC_CATEGORY_OUTBOUND"}};
    return CodeName(names, code);
}

// Uses the numbers 1 and 2 for inbound and outbound, whereas GP_GetCallCategory uses 3 and 4 for
// them. The two codes are not interchangeable: 2 is outbound here but DDI there.
std::string GP_GetCallType(int32_t code)
{
    static const TCodeNames names = {{1, "ICDAC_TYPE_INBOUND"}, {2, "ICDAC_TYPE_OUTBOUND"}};
    return CodeName(names, code);
}

// Here 1 and 2 tell internal from external, which is independent of the direction that
// GP_GetCallType names with the same numbers.
std::string GP_GetCallOrigin(int32_t code)
{
    static const TCodeNames names = {{1, "ICDAC_ORIGIN_INTERNAL"}, {2, "ICDAC_ORIGIN_EXTERNAL"}};
    return CodeName(names, code);
}

// Covers 1 to 15 without a gap. The recording code compares against 2, the connected status, so
// its constant and this entry have to agree. The last entry, 15, is a tone change and does not
// carry the STATUS prefix of the others.
std::string GP_GetCallStatus(int32_t code)
{
    static const TCodeNames names = {
        {1, "ICDAC_STATUS_ALERTING"},    {2, "ICDAC_STATUS_CONNECTED"},   {3, "ICDAC_STATUS_HELD"},
        {4, "ICDAC_STATUS_WRAPUP"},      {5, "ICDAC_STATUS_EXPIRE"},      {6, "ICDAC_STATUS_FINISH"},
        {7, "ICDAC_STATUS_INFORMATION"}, {8, "ICDAC_STATUS_QUEUED"},      {9, "ICDAC_STATUS_ACCEPTED"},
        {10, "ICDAC_STATUS_ORIGINATED"}, {11, "ICDAC_STATUS_PROCEEDING"}, {12, "ICDAC_STATUS_FAILED"},
        {13, "ICDAC_STATUS_COMPLETION"}, {14, "ICDAC_STATUS_DIALING"},    {15, "ICDAC_CALLTONE_CHANGE"}};
    return CodeName(names, code);
}

// Names the instances 1 to 3. The page-message instance 4, which the recording code tests for, has
// no entry and is logged as "Unknown(4)".
std::string GP_GetCallInstance(int32_t code)
{
    static const TCodeNames names = {
        {1, "ICDAC_INSTANCE_NEW"}, {2, "ICDAC_INSTANCE_TRANSFER"}, {3, "ICDAC_INSTANCE_REDIRECTION"}};
    return CodeName(names, code);
}

// Says which kind of source an environment event concerns; what happened is a separate code, named
// by GP_GetCTEnvEventType.
std::string GP_GetCTEnvSystemType(int32_t code)
{
    static const TCodeNames names = {{1, "SEVT_SYSTEM"}, {2, "SEVT_LOGIN"}, {3, "SEVT_MONITOR"}, {4, "SEVT_DEVICE"}};
    return CodeName(names, code);
}

// The codes come in separate runs: 0 to 8, 10 and 11, 96 and 97, 100 and 101. Zero is a real event
// here, EEVT_INITIALIZING, while 9 has no name and gives "Unknown(9)".
std::string GP_GetCTEnvEventType(int32_t code)
{
    static const TCodeNames names = {{0, "EEVT_INITIALIZING"},
                                     {1, "EEVT_ENABLED"},
                                     {2, "EEVT_NORMAL"},
                                     {3, "EEVT_MESSAGES_LOST"},
                                     {4, "EEVT_DISABLED"},
                                     {5, "EEVT_OVERLOAD_IMMINENT"},
                                     {6, "EEVT_OVERLOAD_REACHED"},
                                     {7, "EEVT_OVERLOAD_RELIEVED"},
                                     {8, "EEVT_RESTART"},
                                     {10, "EEVT_ON"},
                                     {11, "EEVT_OFF"},
                                     {96, "EEVT_INSERVICE"},
                                     {97, "EEVT_OUTOFSERVICE"},
                                     {100, "EEVT_CREATED"},
                                     {101, "EEVT_DELETED"}};
    return CodeName(names, code);
}

// Mixes results and monitor types in one table: -1 and 0 are failure and success, 1 and 2 the MT_
// names. A positive value is therefore no sign of failure.
std::string GP_GetEnvEventStatus(int32_t code)
{
    static const TCodeNames names = {{-1, "FAILURE"}, {0, "SUCCESS"}, {1, "MT_MONITOR"}, {2, "MT_CONTROL"}};
    return CodeName(names, code);
}

// Zero is success and 1 is failure, the reverse of a boolean. There is no entry for 3, which gives
// "Unknown(3)".
std::string GP_GetICDReturnCode(int32_t code)
{
    static const TCodeNames names = {
        {0, "ICDRC_SUCCESS"}, {1, "ICDRC_FAILURE"}, {2, "ICDRC_NOSERVER"}, {4, "ICDRC_LOGIN"}};
    return CodeName(names, code);
}

// Numbered from zero, so 0 is a hold and not a missing value.
std::string GP_GetCallCompletionType(int32_t code)
{
    static const TCodeNames names = {{0, "ICDCC_TYPE_HOLD"},
                                     {1, "ICDCC_TYPE_TRANSFER"},
                                     {2, "ICDCC_TYPE_CAMPON"},
                                     {3, "ICDCC_TYPE_PARK"},
                                     {4, "ICDCC_TYPE_EXTERNALPARK"}};
    return CodeName(names, code);
}

// The values are 1, 2, 4 and 8, but the code is looked up whole and not split into bits: 5 gives
// "Unknown(5)", not the names for 1 and 4 together.
std::string GP_GetColleagueStatus(int32_t code)
{
    static const TCodeNames names = {
        {1, "ICDACS_LOGGEDON"}, {2, "ICDACS_LOGGEDOFF"}, {4, "ICDACS_READY"}, {8, "ICDACS_NOTREADY"}};
    return CodeName(names, code);
}

// Only 0, 4 and 10 are named. The named type 10, ICDCLT_UNKNOWN, stays distinct in the log from a
// code outside the table, such as 3, which gives "Unknown(3)".
std::string GP_GetColleagueType(int32_t code)
{
    static const TCodeNames names = {{0, "ICDCLT_AGENT"}, {4, "ICDCLT_CONSOLE"}, {10, "ICDCLT_UNKNOWN"}};
    return CodeName(names, code);
}

// The cases here win over the cause table: 27 gives "ERC_RECALL" although that table says
// "EC_RECALL", and 0 gets a name although the table has none. Other values fall through, so 3
// gives "EC_BUSY", and the hold time-out value 999888777 gives "Unknown(999888777)".
std::string GP_GetCallData(int32_t code)
{
    switch (code) {
        case 27:
            return "ERC_RECALL";
        case 0:
            return "NCIFINISH_KEY";
        case 50:
            return "ERC_VOICE_ON";
        case 51:
            return "ERC_VOICE_OFF";
        // The largest int32_t value, the opposite end of the non-negative range from the 0 above.
        case 2147483647:
            return "QCIFINISH_KEY";
        default:
            return GP_GetCTEventCause(code);
    }
}

std::string GP_GetCTResult(int32_t code)
{
    // Positive values are answered before the table, which therefore holds only zero and negative
    // codes: 12 gives "InvokeID:12", while -12 gives "ACTE_INVALIDDEST". A positive entry added to
    // the table would never be reached.
    if (code > 0) return "InvokeID:" + std::to_string(code);
    // The negative codes are not continuous: -3 and -6 to -9 are missing, so -3 gives
    // "Unknown(-3)" with its sign kept.
    static const TCodeNames names = {{0, "ACTE_SUCCESS"},
                                     {-1, "ACTE_FAILURE"},
                                     {-2, "ACTE_NOSESSION"},
                                     {-4, "ACTE_INVALIDPARAM"},
                                     {-5, "ACTE_NOSERVICE"},
                                     {-10, "ACTE_TIMEOUT"},
                                     {-11, "ACTE_CTFAILURE"},
                                     {-12, "ACTE_INVALIDDEST"},
                                     {-13, "ACTE_INVALIDDEVICE"},
                                     {-14, "ACTE_INVALIDACTIVECALL"},
                                     {-15, "ACTE_INVALIDHELDCALL"},
                                     {-16, "ACTE_INVALIDCALLSTATE"},
                                     {-17, "ACTE_INVALIDDEVICESTATE"},
                                     {-18, "ACTE_NORESOURCE"}};
    return CodeName(names, code);
}

}  // namespace console
