/*
 * Holds the lookup that the code-name functions share, the names of server-side codes for the log,
 * and the failure reasons shown to the operator. CodeName searches a table its caller passes in
 * and falls back to UnknownCodeText. Failures work differently: FailTexts is one table read by
 * both GetErrReasonCode, which returns the protocol's name for the log, and EVT_GetFailReason,
 * which returns the operator's text. An entry added there therefore makes the code known to both
 * at once.
 */
#include "console/events/CodeNames.h"

#include "console/model/base/TStringConstants.h"

#include "common/protocol/ICDErrorCodes.h"

#include <map>

namespace console {

namespace {

// The failure codes the console knows, with the operator's text of each;
// their names are the protocol's own.
const std::map<int32_t, std::string TStringConstants::*>& FailTexts()
{
    // The values are pointers to members, not strings, so the table can be built once and still
    // give the wording of whichever TStringConstants object the caller supplies. Each code may
    // stand here only once, as a std::map keeps one entry per key. Several codes share a text: 14,
    // 92 to 94, 106, 107 and 113 to 115 all read as an invalid reference. Codes such as 6, 31, 36
    // and 68 to 79 are absent and are treated as unknown.
    static const std::map<int32_t, std::string TStringConstants::*> texts = {
        {0, &TStringConstants::strUNKNOWN_REASON},
        {1, &TStringConstants::strOPERATOR_NOT_LOGGED_IN},
        {2, &TStringConstants::strOPERATOR_ALREADY_LOGGED_IN},
        {3, &TStringConstants::strINVALID_LOGIN_NAME},
        {4, &TStringConstants::strINVALID_PASSWORD},
        {5, &TStringConstants::strINVALID_EXTENSION},
        {7, &TStringConstants::strNO_PRIVILIGES},
        {8, &TStringConstants::strADMINISTRATOR_ONLY},
        {9, &TStringConstants::strCOMMUNICATION_ERROR},
        {10, &TStringConstants::strINVALID_PARAMETER},
        {11, &TStringConstants::strINVALID_STATE},
        {12, &TStringConstants::strREQUEST_ALREADY_BEING_PROCESSED},
        {13, &TStringConstants::strINVALID_TYPE},
        {14, &TStringConstants::strINVALID_REFERENCE},
        {15, &TStringConstants::strDATABASE_UPDATE_ERROR},
        {16, &TStringConstants::strINVALID_FORWARD_TYPE},
        {17, &TStringConstants::strINVALID_REDIRECTION_TYPE},
        {18, &TStringConstants::strINVALID_REDIRECTION_DESTINATION},
        {19, &TStringConstants::strINVALID_AGENT_REFERENCE},
        {20, &TStringConstants::strINVALID_QUEUE_REFERENCE},
        {21, &TStringConstants::strINVALID_SKILL_REFERENCE},
        {22, &TStringConstants::strINVALID_FILTER_REFERENCE},
        {23, &TStringConstants::strINVALID_CLIENT_TYPE},
        {24, &TStringConstants::strINVALID_FWD_NO_ANSWER_DELAY},
        {25, &TStringConstants::strINVALID_FULL_NAME},
        {26, &TStringConstants::strINVALID_EXTERNAL_PREFIX},
        {27, &TStringConstants::strINVALID_REMOTE_NO},
        {28, &TStringConstants::strINVALID_QUEUE_NAME},
        {29, &TStringConstants::strINVALID_DISTRIBUTION_TYPE},
        {30, &TStringConstants::strINVALID_WRAPUP_TIME},
        {32, &TStringConstants::strINVALID_OVERFLOW_TYPE},
        {33, &TStringConstants::strINVALID_OVERFLOW_DESTINATION_TYPE},
        {34, &TStringConstants::strINVALID_OVERFLOW_DESTINATION},
        {35, &TStringConstants::strINVALID_OVERFLOW_DATA},
        {37, &TStringConstants::strINVALID_THRESHHOLD_TYPE},
        {38, &TStringConstants::strINVALID_THRESHHOLD_LEVEL},
        {39, &TStringConstants::strINVALID_REASON_CODE},
        {40, &TStringConstants::strINVALID_FILTER_TYPE},
        {41, &TStringConstants::strINVALID_SECURITY_LEVEL},
        {42, &TStringConstants::strINVALID_ANSWER_DELAY},
        {43, &TStringConstants::strINVALID_MAIN_DEVICE_GROUP},
        {44, &TStringConstants::strINVALID_VOICEMAIL_DESTINATION},
        {45, &TStringConstants::strINVALID_VOICE_LOCATION},
        {46, &TStringConstants::strINVALID_INTERNAL_DEVICE_DIGIT_SIZE},
        {47, &TStringConstants::strSERVER_NOT_FULLY_ACTIVE},
        {48, &TStringConstants::strNO_RECIPIENT},
        {49, &TStringConstants::strNO_DATA_PACKETS},
        {50, &TStringConstants::strINVALID_CALL_IDENTIFIER},
        {51, &TStringConstants::strNOT_ROUTED},
        {52, &TStringConstants::strINVALID_FILTER_PRIORITY},
        {53, &TStringConstants::strINVALID_CONTACT_REFERENCE},
        {54, &TStringConstants::strINVALID_CONTACT_DETAILS},
        {55, &TStringConstants::strINVALID_DEVICE_NUMBER},
        {56, &TStringConstants::strEXTENSION_ALREADY_BEING_USED},
        {57, &TStringConstants::strCT_ERROR},
        {58, &TStringConstants::strINVALID_LOW_DISK_SPACE},
        {59, &TStringConstants::strNO_SERVICE_Q_DEVICES_AVAILABLE},
        {60, &TStringConstants::strTIME_OUT},
        {61, &TStringConstants::strINVALID_DESTINATION},
        {62, &TStringConstants::strINVALID_MEDIA_TYPE},
        {63, &TStringConstants::strREC_FAILED_DUE_TO_REC_SERVER},
        {64, &TStringConstants::strREC_FAILED_DUE_TO_INTERFACE},
        {65, &TStringConstants::strINVALID_BH_BREAK_REFERENCE},
        {66, &TStringConstants::strINVALID_DAY_TYPE},
        {67, &TStringConstants::strINVALID_TIME},
        {80, &TStringConstants::strINVALID_REQUEST},
        {81, &TStringConstants::strNOT_MONITORED},
        {82, &TStringConstants::strNOT_IN_SERVICE},
        {83, &TStringConstants::strDND_ERROR_MSG},
        {85, &TStringConstants::strDEPENDENCIES},
        {86, &TStringConstants::strINVALID_COMPLETION_TIME},
        {87, &TStringConstants::strINVALID_GROUP_REFERENCE},
        {88, &TStringConstants::strCOMPLETION_CODE_REQUIRED},
        {89, &TStringConstants::strMAX_COMPLETION_CODES},
        {90, &TStringConstants::strUNKNOWN_REASON},
        {91, &TStringConstants::strUNKNOWN_REASON},
        {92, &TStringConstants::strINVALID_REFERENCE},
        {93, &TStringConstants::strINVALID_REFERENCE},
        {94, &TStringConstants::strINVALID_REFERENCE},
        {95, &TStringConstants::strINVALID_TYPE},
        {96, &TStringConstants::strINVALID_PROPERTY_REFERENCE},
        {97, &TStringConstants::strINVALID_PROPERTY_SIZE},
        {98, &TStringConstants::strINVALID_CONTACT_NO_REF},
        {99, &TStringConstants::strDUPLICATE_DEVICE_TYPE},
        {100, &TStringConstants::strINVALID_CONTACT_TYPE},
        {101, &TStringConstants::strINVALID_REGION_REF},
        {106, &TStringConstants::strINVALID_REFERENCE},
        {107, &TStringConstants::strINVALID_REFERENCE},
        {110, &TStringConstants::strINVALID_DEVICE_OPTION},
        {111, &TStringConstants::strNO_PRIVILEGES_FOR_PHONE_TYPE},
        {112, &TStringConstants::strNO_CALENDAR_SERVER_ERROR},
        {113, &TStringConstants::strINVALID_REFERENCE},
        {114, &TStringConstants::strINVALID_REFERENCE},
        {115, &TStringConstants::strINVALID_REFERENCE},
        {116, &TStringConstants::strINVALID_TYPE},
        {117, &TStringConstants::strINVALID_DATE_ERROR},
        {118, &TStringConstants::strINVALID_PERMISSION_ERROR},
        {119, &TStringConstants::strINVALID_COMMUNITYREF_ERROR},
        {120, &TStringConstants::strINVALID_PERMISSIONREF_ERROR},
        {122, &TStringConstants::strUNKNOWN_REASON},
    };
    return texts;
}

}  // namespace

// The code is kept in the text so that an unlisted value can still be identified from the log: 6
// becomes "Unknown(6)" and -3 becomes "Unknown(-3)". The 64-bit parameter takes any int32_t code
// without loss.
std::string UnknownCodeText(int64_t code)
{
    return "Unknown(" + std::to_string(code) + ")";
}

// Searches with find, which leaves the constant table unchanged when the code is missing. The
// result is a string of its own, so the caller may keep or alter it without touching the table.
// With the table of GetDataState, 2 gives "ICDDS_AMEND" and 4 gives "Unknown(4)".
std::string CodeName(const TCodeNames& names, int32_t code)
{
    const auto it = names.find(code);
    return it == names.end() ? UnknownCodeText(code) : std::string(it->second);
}

// Names connection states, not failures; the failure codes go through GetErrReasonCode. The same
// number means different things in each: 3 is a disconnection here and an invalid login name
// there.
std::string GetReasonCode(int32_t code)
{
    static const TCodeNames names = {
        {0, "ICDCS_CONNECTED"}, {1, "ICDCS_CONNECTIONFAIL"}, {2, "ICDCS_CONNECTIONLOST"}, {3, "ICDCS_DISCONNECTED"}};
    return CodeName(names, code);
}

std::string GetErrReasonCode(int32_t code)
{
    // The table only decides whether the code is known; its text is not used. A code missing from
    // it is logged as "Unknown(...)" without asking the protocol for a name, which keeps the log
    // and the operator's message agreed on which codes are known. Code 90 is listed, so it is
    // logged under its protocol name although the operator reads the unknown-reason text.
    if (FailTexts().count(code) == 0) return UnknownCodeText(code);
    std::string name = common::ICDErrorCodeName(code);
    // The log text of this one has always ended in a blank.
    if (code == common::ICDEC_RECORDING_FAILURE) name += " ";
    return name;
}

// Numbered from 1, so a zero code gives "Unknown(0)" and is not mistaken for an addition.
std::string GetDataState(int32_t code)
{
    static const TCodeNames names = {{1, "ICDDS_ADD"}, {2, "ICDDS_AMEND"}, {3, "ICDDS_DELETE"}};
    return CodeName(names, code);
}

// Zero has an entry of its own, so 0 gives "ICDQT_UNKNOWN", while a code outside the table, such
// as 8, gives "Unknown(8)". The codes run from 0 to 7 and then jump to 11.
std::string GetItemType(int32_t code)
{
    static const TCodeNames names = {{0, "ICDQT_UNKNOWN"}, {1, "ICDQT_ACD"},     {2, "ICDQT_CALL"},
                                     {3, "ICDQT_AUTO"},    {4, "ICDQT_IVR"},     {5, "ICDQT_APP"},
                                     {6, "ICDQT_CONSOLE"}, {7, "ICDQT_SERVICE"}, {11, "ICDQT_CONDQ"}};
    return CodeName(names, code);
}

// Only 0, 2, 3 and 5 are named; 1 and 4 give "Unknown(1)" and "Unknown(4)". Zero is a real status
// here, not ready, and not a missing value.
std::string GetAgentStatus(int32_t code)
{
    static const TCodeNames names = {{0, "ICDAS_STATUS_NOTREADY"},
                                     {2, "ICDAS_STATUS_READY"},
                                     {3, "ICDAS_STATUS_WORKNOTREADY"},
                                     {5, "ICDAS_STATUS_PROCESSING"}};
    return CodeName(names, code);
}

// The largest table here, with many gaps in its numbering: 5, 7, 9 to 11 and 22 to 24 are among
// the codes without a name, and nothing lies between 76 and 100. An event of such a type is logged
// by number, for example 63 as "Unknown(63)". The last two entries, 100 and 101, name the start
// and end of the configuration, not a kind of record.
std::string GetEventType(int32_t code)
{
    static const TCodeNames names = {
        {1, "ICDCTE_AGENT"},
        {2, "ICDCTE_AGENTSKILLS"},
        {3, "ICDCTE_QUEUE"},
        {4, "ICDCTE_QUEUESKILLS"},
        {6, "ICDCTE_FILTERITEM"},
        {8, "ICDCTE_AGENTOPTIONS"},
        {12, "ICDCTE_HUNTDEVICE"},
        {13, "ICDCTE_DEFAULTDETAILS"},
        {14, "ICDCTE_CONTACTDETAILS"},
        {15, "ICDCTE_CONTACTNUMBERS"},
        {16, "ICDCTE_CONTACTINFO"},
        {17, "ICDCTE_PAGEGROUP"},
        {18, "ICDCTE_DIRECTORYGROUP_DETAILS"},
        {19, "ICDCTE_DIRECTORYGROUP_NUMBER"},
        {20, "ICDCTE_DIRECTORYGROUP_ALLOCATION"},
        {21, "ICDCTE_QUEUEOVERFLOW"},
        {25, "ICDCTE_COMPLETIONCODE"},
        {26, "ICDCTE_COMPLETIONGROUP"},
        {27, "ICDCTE_COMPLETIONGROUPCODE"},
        {29, "ICDCTE_ENVIRONMENTPROPERTY"},
        {30, "ICDCTE_RESOURCEGROUP"},
        {31, "ICDCTE_RESOURCEACCESSGROUP"},
        {32, "ICDCTE_RESOURCEGROUPALLOCATION"},
        {33, "ICDCTE_RESOURCEACCESSINTERNAL"},
        {34, "ICDCTE_CONTACTPROPERTY"},
        {35, "ICDCTE_CONTACTITEM"},
        {36, "ICDCTE_DIRECTORYREGION"},
        {40, "ICDCTE_EXTSOURCEDETAILS"},
        {41, "ICDCTE_EXTSOURCEMAPPING"},
        {44, "ICDCTE_NOTES_KEYWORD"},
        {45, "ICDCTE_SPEED_DIALS"},
        {47, "ICDCTE_MESSAGEGROUP"},
        {48, "ICDCTE_MESSAGEGROUPITEM"},
        {51, "ICDCTE_EXCHPROFILES"},
        {52, "ICDCTE_EXCHMEETINGS"},
        {53, "ICDCTE_EXCHPROFILE_MEETINGS"},
        {55, "ICDCTE_PRESENCESTATUS"},
        {56, "ICDCTE_CONTACTSTATUS"},
        {57, "ICDCTE_SERVICESTATUS"},
        {58, "ICDCTE_CONTACTSUMMARYDETAILS"},
        {59, "ICDCTE_CONTACTSUMMARYALTERNATE"},
        {60, "ICDCTE_CONTACTSUMMARYDGC"},
        {61, "ICDCTE_CONTACTSUMMARYPHONETIC"},
        {62, "ICDCTE_DATABASE_DETAILS"},
        {64, "ICDCTE_COMMUNITYDETAIL"},
        {65, "ICDCTE_COMMUNITYELEMENT"},
        {66, "ICDCTE_COMMUNITYITEM"},
        {67, "ICDCTE_PERMISSIONPROPERTIES"},
        {69, "ICDCTE_PERMISSIONGROUP"},
        {70, "ICDCTE_PERMISSIONGROUPITEM"},
        {71, "ICDCTE_PERMISSIONGROUPINSTANCE"},
        {72, "ICDCTE_EXTSOURCEPROPERTY"},
        {73, "ICDCTE_EXTSOURCERULE"},
        {74, "ICDCTE_EXTSOURCERULEGROUP"},
        {75, "ICDCTE_EXTSOURCERULEITEM"},
        {76, "ICDCTE_MACADDRESS_INFO"},
        {100, "ICDCTE_CONFIGURATION_START"},
        {101, "ICDCTE_CONFIGURATION_END"},
    };
    return CodeName(names, code);
}

// Tells who set off an event, numbered from 1; zero has no name and gives "Unknown(0)".
std::string GetEventInstigator(int32_t code)
{
    static const TCodeNames names = {{1, "ICDIT_SYSTEM"}, {2, "ICDIT_USER"}, {3, "ICDIT_ADMINISTRATOR"}};
    return CodeName(names, code);
}

// Gives the operator's wording, so an unlisted code yields the unknown-reason text and not the
// number, which only the log shows. Code 4 gives the invalid-password text, while 6, which is not
// listed, and 90, which is, both give the unknown-reason text.
std::string EVT_GetFailReason(int32_t code, const TStringConstants& texts)
{
    const auto it = FailTexts().find(code);
    // The stored member pointer is applied to the texts passed in, and the chosen string is
    // returned as a copy, so the result does not depend on how long that object lives.
    return it == FailTexts().end() ? texts.strUNKNOWN_REASON : texts.*(it->second);
}

}  // namespace console
