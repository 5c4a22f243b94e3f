// Names of the protocol's codes as the console logs them, and the operator's
// text for a failure code. Each gives "Unknown(" code ")" for a code outside
// its family (EVT_GetFailReason: the text "Unknown Reason").
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace console {

class TStringConstants;

std::string GetReasonCode(int32_t code);       // ICDCS_ connection reasons
std::string GetErrReasonCode(int32_t code);    // ICDEC_ failure codes
std::string GetDataState(int32_t code);        // ICDDS_ data states
std::string GetItemType(int32_t code);         // ICDQT_ item types
std::string GetAgentStatus(int32_t code);      // ICDAS_ agent statuses
std::string GetEventType(int32_t code);        // ICDCTE_ configuration event types
std::string GetEventInstigator(int32_t code);  // ICDIT_ instigators
// The operator's text of a failure code, in the interface language.
std::string EVT_GetFailReason(int32_t code, const TStringConstants& texts);

// "Unknown(" code ")".
std::string UnknownCodeText(int64_t code);

// A family's names by code; CodeName gives the name, or the "Unknown(" form.
using TCodeNames = std::map<int32_t, const char*>;
std::string CodeName(const TCodeNames& names, int32_t code);

}  // namespace console
