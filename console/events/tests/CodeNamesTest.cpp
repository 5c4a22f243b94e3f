/*
 * Checks the conversion of integer codes to text in two ways. The first test runs a table of codes
 * through the converters, each of which turns a number into a symbolic name or a marked unknown.
 * The second asks EVT_GetFailReason for readable sentences, which it takes from the
 * TStringConstants object handed to it, so that test prepares the object before the first lookup
 * and alters it before the last.
 */
#include "console/events/CodeConverters.h"
#include "console/events/CodeNames.h"
#include "console/model/base/TStringConstants.h"

#include <gtest/gtest.h>

#include <functional>

namespace console {
namespace {

struct TNameCase {
    // Repeats the function's name as text, because a std::function cannot report which function it
    // holds and a failure has to say so.
    const char* converter;
    std::function<std::string(int32_t)> convert;
    int32_t code;
    // Compared as a whole string, so the trailing blank in the name of error code 63 counts.
    std::string expected;
};

// The same number means different things to different converters: 27 is EC_RECALL as an event
// cause but ERC_RECALL as call data. A code without a name comes back as Unknown(n) with its sign
// kept, yet a negative code is not unknown by itself: -1 gives EC_NONE as an event cause and
// FAILURE as an environment status.
TEST(CodeNames, EachConverterNamesItsFamilyAndNothingElse)
{
    const TNameCase cases[] = {
        {"GetReasonCode", GetReasonCode, 2, "ICDCS_CONNECTIONLOST"},
        {"GetReasonCode", GetReasonCode, 4, "Unknown(4)"},
        {"GetErrReasonCode", GetErrReasonCode, 112, "IDEC_NOCALENDARSERVER"},
        {"GetErrReasonCode", GetErrReasonCode, 63, "ICDEC_RECORDING_FAILURE "},
        {"GetErrReasonCode", GetErrReasonCode, 0, "ICDEC_UNKNOWN"},
        {"GetErrReasonCode", GetErrReasonCode, 122, "ICDEC_INVALID_MAC_ADDRESS"},
        // Known to the protocol, but not to the console's table.
        {"GetErrReasonCode", GetErrReasonCode, 104, "Unknown(104)"},
        {"GetErrReasonCode", GetErrReasonCode, 6, "Unknown(6)"},
        {"GetErrReasonCode", GetErrReasonCode, -1, "Unknown(-1)"},
        {"GetDataState", GetDataState, 3, "ICDDS_DELETE"},
        {"GetDataState", GetDataState, 0, "Unknown(0)"},
        {"GetItemType", GetItemType, 11, "ICDQT_CONDQ"},
        {"GetItemType", GetItemType, 8, "Unknown(8)"},
        {"GetAgentStatus", GetAgentStatus, 1, "Unknown(1)"},
        {"GetAgentStatus", GetAgentStatus, 2, "ICDAS_STATUS_READY"},
        {"GetEventType", GetEventType, 62, "ICDCTE_DATABASE_DETAILS"},
        {"GetEventType", GetEventType, 101, "ICDCTE_CONFIGURATION_END"},
        {"GetEventType", GetEventType, 63, "Unknown(63)"},
        {"GetEventInstigator", GetEventInstigator, 3, "ICDIT_ADMINISTRATOR"},
        {"GP_GetCTProcessType", GP_GetCTProcessType, 110, "PEVT_INFORMATION_CHANGE"},
        {"GP_GetCTEventType", GP_GetCTEventType, 32, "DEVT_FORWARDING"},
        {"GP_GetCTEventType", GP_GetCTEventType, 6, "Unknown(6)"},
        {"GP_GetCTEventCause", GP_GetCTEventCause, -1, "EC_NONE"},
        {"GP_GetCTEventCause", GP_GetCTEventCause, 27, "EC_RECALL"},
        {"GP_GetCallData", GP_GetCallData, 27, "ERC_RECALL"},
        {"GP_GetCallData", GP_GetCallData, 2147483647, "QCIFINISH_KEY"},
        {"GP_GetCallData", GP_GetCallData, 0, "NCIFINISH_KEY"},
        {"GP_GetCallData", GP_GetCallData, 40, "EC_CMC"},
        {"GP_GetCallStatus", GP_GetCallStatus, 15, "ICDAC_CALLTONE_CHANGE"},
        {"GP_GetCallStatus", GP_GetCallStatus, 99, "Unknown(99)"},
        {"GP_GetCTEnvEventType", GP_GetCTEnvEventType, 97, "EEVT_OUTOFSERVICE"},
        {"GP_GetEnvEventStatus", GP_GetEnvEventStatus, -1, "FAILURE"},
        {"GP_GetICDReturnCode", GP_GetICDReturnCode, 4, "ICDRC_LOGIN"},
        {"GP_GetICDReturnCode", GP_GetICDReturnCode, 3, "Unknown(3)"},
        {"GP_GetCTResult", GP_GetCTResult, 1879048193, "InvokeID:1879048193"},
        {"GP_GetCTResult", GP_GetCTResult, -18, "ACTE_NORESOURCE"},
        {"GP_GetCTResult", GP_GetCTResult, -3, "Unknown(-3)"},
        {"GP_GetCallCompletionType", GP_GetCallCompletionType, 4, "ICDCC_TYPE_EXTERNALPARK"},
        {"GP_GetColleagueStatus", GP_GetColleagueStatus, 8, "ICDACS_NOTREADY"},
        {"GP_GetColleagueType", GP_GetColleagueType, 10, "ICDCLT_UNKNOWN"},
        {"GP_GetCallInstance", GP_GetCallInstance, 3, "ICDAC_INSTANCE_REDIRECTION"},
        {"GP_GetCTEnvSystemType", GP_GetCTEnvSystemType, 4, "SEVT_DEVICE"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row.
    for (const TNameCase& c : cases) EXPECT_EQ(c.convert(c.code), c.expected) << c.converter << " " << c.code;
}

TEST(CodeNames, FailReasonTextsFollowTheLanguage)
{
    TStringConstants texts;
    // The English sentences expected below are the texts as they stand after this call.
    texts.UpdateStrings();
    for (int32_t code : {92, 93, 94, 106, 107, 113, 114, 115}) {
        EXPECT_EQ(EVT_GetFailReason(code, texts), "Invalid reference.") << code;
    }
    for (int32_t code : {95, 116}) EXPECT_EQ(EVT_GetFailReason(code, texts), "Invalid type.") << code;
    // Having a symbolic name does not imply having a sentence: GetErrReasonCode names 0 and 122,
    // but both fall back here. The fallback leaves out the number, unlike Unknown(104), so the
    // failure message adds it.
    for (int32_t code : {0, 90, 91, 122, 6, 104, 500}) {
        EXPECT_EQ(EVT_GetFailReason(code, texts), "Unknown Reason") << code;
    }
    EXPECT_EQ(EVT_GetFailReason(59, texts), "No more Service Queue devices available.");
    EXPECT_EQ(EVT_GetFailReason(63, texts), "Recording failed due to a recording failure on recording server");
    // Changing the field between lookups shows that the text is read from the passed object at
    // each call rather than from a fixed table.
    texts.strTIME_OUT = "Zeitüberschreitung.";
    EXPECT_EQ(EVT_GetFailReason(60, texts), "Zeitüberschreitung.");
}

}  // namespace
}  // namespace console
