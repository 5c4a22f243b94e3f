// Names of the call, driver and request codes as the console's log lines
// show them; "Unknown(" code ")" for any other code.
#pragma once

#include <cstdint>
#include <string>

namespace console {

std::string GP_GetCTProcessType(int32_t code);
std::string GP_GetCTEventType(int32_t code);
std::string GP_GetCTEventCause(int32_t code);
// As GP_GetCTEventCause, with 27 ERC_RECALL and the call-data codes.
std::string GP_GetCallData(int32_t code);
std::string GP_GetCallCategory(int32_t code);
std::string GP_GetCallType(int32_t code);
std::string GP_GetCallOrigin(int32_t code);
std::string GP_GetCallStatus(int32_t code);
std::string GP_GetCallInstance(int32_t code);
std::string GP_GetCTEnvSystemType(int32_t code);
std::string GP_GetCTEnvEventType(int32_t code);
std::string GP_GetEnvEventStatus(int32_t code);
// Results of the console's requests to the server.
std::string GP_GetICDReturnCode(int32_t code);
// Results of the CTI driver library's calls; a positive value is an invoke
// identifier ("InvokeID:" and the number).
std::string GP_GetCTResult(int32_t code);
std::string GP_GetCallCompletionType(int32_t code);
std::string GP_GetColleagueStatus(int32_t code);
std::string GP_GetColleagueType(int32_t code);

}  // namespace console
